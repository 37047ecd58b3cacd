// fliplay-player.js: the <fli-player> element. The module's loader (a factory) and the element's
// code share this one closure, so the script leaves no global name but the element's.
(() => {
