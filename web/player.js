// The <fli-player> element (this is the end of fliplay-player.js, after the module's loader,
// createFliplayModule). Each player has a module of its own, and so a machine; the module calls
// in through the `page` object its player gives it (page_front_end.cpp, web_main.cpp).

// The glyphs of the IBM PC's character ROM (code page 437), as Unicode characters.
const CP437 =
  ' \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C' +  // 00h
  '\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC' +  // 10h
  ' !"#$%&\u0027()*+,-./' +  // 20h
  '0123456789:;<=>?' +  // 30h
  '@ABCDEFGHIJKLMNO' +  // 40h
  'PQRSTUVWXYZ[\u005C]^_' +  // 50h
  '`abcdefghijklmno' +  // 60h
  'pqrstuvwxyz{|}~\u2302' +  // 70h
  '\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5' +  // 80h
  '\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192' +  // 90h
  '\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB' +  // A0h
  '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510' +  // B0h
  '\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567' +  // C0h
  '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580' +  // D0h
  '\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229' +  // E0h
  '\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0';  // F0h

// The 16 colours of the text modes' attributes, as the VGA's default palette shows them.
const TEXT_COLOURS = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];

// KeyboardEvent.code as a USB HID usage (page 07h), the numbering the native host's table of
// set 1 scan codes follows.
const USB_USAGES = (() => {
  const usages = {};
  for (let i = 0; i < 26; i++) usages['Key' + String.fromCharCode(65 + i)] = 0x04 + i;
  for (let i = 1; i <= 9; i++) usages['Digit' + i] = 0x1d + i;
  usages.Digit0 = 0x27;
  for (let i = 1; i <= 12; i++) usages['F' + i] = 0x39 + i;
  for (let i = 1; i <= 9; i++) usages['Numpad' + i] = 0x58 + i;
  const named = [
    ['Enter', 0x28], ['Escape', 0x29], ['Backspace', 0x2a], ['Tab', 0x2b], ['Space', 0x2c],
    ['Minus', 0x2d], ['Equal', 0x2e], ['BracketLeft', 0x2f], ['BracketRight', 0x30],
    ['Backslash', 0x31], ['IntlHash', 0x32], ['Semicolon', 0x33], ['Quote', 0x34],
    ['Backquote', 0x35], ['Comma', 0x36], ['Period', 0x37], ['Slash', 0x38], ['CapsLock', 0x39],
    ['PrintScreen', 0x46], ['ScrollLock', 0x47], ['Pause', 0x48], ['Insert', 0x49],
    ['Home', 0x4a], ['PageUp', 0x4b], ['Delete', 0x4c], ['End', 0x4d], ['PageDown', 0x4e],
    ['ArrowRight', 0x4f], ['ArrowLeft', 0x50], ['ArrowDown', 0x51], ['ArrowUp', 0x52],
    ['NumLock', 0x53], ['NumpadDivide', 0x54], ['NumpadMultiply', 0x55],
    ['NumpadSubtract', 0x56], ['NumpadAdd', 0x57], ['NumpadEnter', 0x58], ['Numpad0', 0x62],
    ['NumpadDecimal', 0x63], ['IntlBackslash', 0x64], ['ContextMenu', 0x65],
    ['ControlLeft', 0xe0], ['ShiftLeft', 0xe1], ['AltLeft', 0xe2], ['MetaLeft', 0xe3],
    ['ControlRight', 0xe4], ['ShiftRight', 0xe5], ['AltRight', 0xe6], ['MetaRight', 0xe7],
  ];
  for (const [code, usage] of named) usages[code] = usage;
  return usages;
})();
const KEY_CTRL = 0x100;
const KEY_PRESSED = 0x200;
// Keys the browser keeps for itself (reload, full screen, its tools); the PC gets them too.
const BROWSER_KEYS = new Set(['F5', 'F11', 'F12']);

const KEY_SPACE = 0x2c;
const KEY_ESCAPE = 0x29;
const KEY_ENTER = 0x28;
const KEY_PAUSE = 0x48;
// The keys the key button offers: a usage and Ctrl.
const MENU_KEYS = [['Esc', KEY_ESCAPE, false], ['Space', KEY_SPACE, false], ['Enter', KEY_ENTER, false],
  ['Ctrl-Break', KEY_PAUSE, true]];
const RATES = [0.25, 0.5, 1, 2, 4];
const RATE_NAMES = { 0.25: '¼×', 0.5: '½×', 1: '1×', 2: '2×', 4: '4×' };
// The run the page stopped, apart from every exit status of the program or the host.
const STOPPED = -1;
// Pictures that come closer together than this (a fast rate, the virtual clock) are drawn on
// the next animation frame instead, the latest of them once: no display shows more.
const SHORTEST_DRAW_MS = 8;

// A timer set from a timer's task, five deep, waits at least this long; the module's sleeps
// follow one another so, each set where the last one woke.
const NESTED_TIMER_MS = 4;
// A shorter sleep sets its timer from a message's task instead, which nests in nothing, so that
// it wakes on time: one channel for every player, each message starting the oldest sleep's timer.
const unnested = new MessageChannel();
const unnestedStarts = [];
unnested.port1.onmessage = () => { const start = unnestedStarts.shift(); if (start) start(); };

// Where the script came from: fliplay.wasm lies beside it.
const scriptBase = (document.currentScript && document.currentScript.src) || document.baseURI;

const isText = (m) => m <= 3 || m === 7;

const STYLE = `
:host { display: inline-block; position: relative; width: 640px; max-width: 100%; background: #000;
        color: #aaa; font: 14px system-ui, sans-serif; outline: none; }
:host([hidden]) { display: none; }
#stage { position: relative; width: 100%; aspect-ratio: 4 / 3; background: #000; }
canvas { display: block; width: 100%; height: 100%; image-rendering: pixelated; cursor: pointer;
         touch-action: manipulation; }
/* Full screen, the picture as large as it fits at 4:3 above the controls; a page may lay the
   player out so too, through the parts stage and screen. */
:host(:fullscreen) { width: 100vw; height: 100vh; display: flex; flex-direction: column; }
:host(:fullscreen) #stage { flex: 1; min-height: 0; aspect-ratio: auto; container-type: size;
                            display: grid; place-items: center; }
:host(:fullscreen) canvas { width: min(100cqw, calc(100cqh * 4 / 3)); height: auto; aspect-ratio: 4 / 3; }
#note { position: absolute; left: 0; right: 0; top: 0; margin: 0; padding: 0.3em 0.6em; background: rgba(0, 0, 0, 0.75);
        color: #fd6; font: 13px system-ui, sans-serif; white-space: pre-wrap; cursor: pointer; }
#note[hidden] { display: none; }
#stdout { position: absolute; left: 0; right: 0; bottom: 0; margin: 0; padding: 0.3em 0.6em;
          background: rgba(0, 0, 0, 0.75); color: #ccc; font: 14px monospace; white-space: pre-wrap; }
#big-play { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%); width: 4.5em; height: 4.5em;
            border-radius: 50%; border: 2px solid #ddd; background: rgba(0, 0, 0, 0.6); color: #eee;
            font-size: 18px; cursor: pointer; }
#bar { display: flex; flex-wrap: wrap; align-items: center; gap: 0.4em; padding: 0.3em 0.4em; background: #111; }
#bar[hidden] { display: none; }
button, select { font: inherit; color: #ddd; background: #222; border: 1px solid #555; border-radius: 3px;
                 padding: 0.1em 0.5em; }
#text { position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%); margin: 0; }
`;

const TEMPLATE = `
<style>${STYLE}</style>
<div id="stage" part="stage">
  <canvas id="screen" width="720" height="400" part="screen"
          aria-label="The screen of the emulated PC; keys typed here go to its keyboard, a tap is Space"></canvas>
  <pre id="stdout" hidden></pre>
  <div id="note" part="note" role="status" title="Click to hide" hidden></div>
  <button id="big-play" type="button" aria-label="Play" hidden>▶</button>
</div>
<div id="bar" part="controls" hidden>
  <button id="play" type="button" aria-label="Pause">❚❚</button>
  <button id="restart" type="button" aria-label="Restart">↻</button>
  <select id="rate" aria-label="Clock rate">${RATES.map((r) => `<option value="${r}"${r === 1 ? ' selected' : ''}>${RATE_NAMES[r]}</option>`).join('')}</select>
  <select id="key" aria-label="Strike a key"><option value="">Key…</option>${MENU_KEYS.map(([name], i) => `<option value="${i}">${name}</option>`).join('')}</select>
  <button id="fullscreen" type="button" aria-label="Full screen">⛶</button>
</div>
<pre id="text" aria-live="polite"></pre>
`;

// The module, compiled once for every player of the page: from fliplay.wasm beside the script,
// or from the bytes a page that carries it gives (FliPlayer.moduleBytes).
let compiled = null;
function compiledModule() {
  if (!compiled) {
    const bytes = FliPlayer.moduleBytes;
    if (bytes) {
      compiled = WebAssembly.compile(bytes);
    } else {
      const url = new URL('fliplay.wasm', scriptBase).href;
      compiled = fetch(url, { credentials: 'same-origin' }).then((response) => {
        if (!response.ok) throw new Error('cannot load ' + url + ' (' + response.status + ')');
        return response.arrayBuffer();
      }).then((buffer) => WebAssembly.compile(buffer));
    }
    compiled.catch(() => { compiled = null; });
  }
  return compiled;
}

function reducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

class FliPlayer extends HTMLElement {
  static get observedAttributes() { return ['src', 'controls']; }

  constructor() {
    super();
    this._root = this.attachShadow({ mode: 'open' });
    this._root.innerHTML = TEMPLATE;
    const $ = (id) => this._root.getElementById(id);
    this._canvas = $('screen');
    // Desynchronized: a picture drawn outside an animation frame goes to the screen by itself,
    // without a frame of the whole page (style, layout, the page's compositor), which would cost
    // more than the picture at an animation's few frames a second.
    this._ctx = this._canvas.getContext('2d', { alpha: false, desynchronized: true });
    this._stdoutStrip = $('stdout');
    this._note = $('note');
    this._textView = $('text');
    this._bigPlay = $('big-play');
    this._bar = $('bar');
    this._playButton = $('play');
    this._module = null;        // the promise of this player's module
    this._instance = null;      // the module, once it has loaded
    this._mode = 3;
    this._picture = null;       // ImageData of the mode 13h picture
    this._text = null;          // a copy of the 80 x 25 text screen, character and attribute bytes
    this._cursor = [0, 0];
    this._stdout = '';
    this._console = '';         // the program's messages on its text console
    this._notes = '';           // the host's lines
    this._drawPending = false;
    this._lastDrawMs = -Infinity;
    this._keys = [];
    this._sleeper = null;       // the module's sleep in progress: how to wake it
    this._running = null;       // the promise of the run in progress
    this._endRun = null;
    this._starts = Promise.resolve();
    this._file = null;          // what plays: { name, bytes }, as given
    this._conversion = null;    // the note on an FLC converted for this run, or null
    this._converted = null;     // what the module's conversion hands back: { bytes, text }
    this._paused = false;
    this._pauseAtFirstFrame = false;
    this._frames = 0;
    this._time = 0;             // emulated milliseconds at the latest frame
    this._rate = 1;
    this._exitStatus = null;
    this._message = '';
    this._hostLine = '';
    this._loadedSrc = null;

    this.addEventListener('keydown', (e) => this._onKey(e, true));
    this.addEventListener('keyup', (e) => this._onKey(e, false));
    this._canvas.addEventListener('click', () => {
      if (this._paused) this.play();
      else this.strikeKey(KEY_SPACE);
    });
    this._bigPlay.addEventListener('click', () => this.play());
    this._note.addEventListener('click', () => { this._note.hidden = true; });
    this._playButton.addEventListener('click', () => (this._paused || !this._running ? this.play() : this.pause()));
    $('restart').addEventListener('click', () => this.restart());
    $('rate').addEventListener('change', (e) => { this.rate = Number(e.target.value); });
    $('key').addEventListener('change', (e) => {
      const entry = MENU_KEYS[Number(e.target.value)];
      e.target.value = '';
      if (entry) this.strikeKey(entry[1], entry[2]);
      this.focus();
    });
    $('fullscreen').addEventListener('click', () => {
      if (document.fullscreenElement === this) document.exitFullscreen().catch(() => {});
      else this.requestFullscreen().catch(() => {});
      this.focus();
    });
  }

  connectedCallback() {
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    this._bar.hidden = !this.hasAttribute('controls');
    if (this._loadedSrc === null && this.getAttribute('src') && this._autoplay()) this._playSrc();
  }

  disconnectedCallback() {
    // A player taken off the page stops; put back, it plays its file again.
    this._loadedSrc = null;
    if (this._running) this._stop();
  }

  attributeChangedCallback(name) {
    if (name === 'controls') this._bar.hidden = !this.hasAttribute('controls');
    if (name === 'src' && this.isConnected && this._loadedSrc !== null && this.getAttribute('src') !== this._loadedSrc) {
      this._playSrc();
    }
  }

  // --- The element's interface ----------------------------------------------------------------

  // Plays on from a pause; starts the file when nothing plays (autoplay="false", or after the end).
  play() {
    if (this._running) {
      this._setPaused(false);
      return Promise.resolve();
    }
    this._setPaused(false);
    if (this._file) return this._start(this._file);
    if (this.getAttribute('src')) return this._playSrc();
    return Promise.resolve();
  }

  // The host pause: the program sees no time pass until play().
  pause() {
    if (this._running) this._setPaused(true);
  }

  // The file again from its start, on a fresh machine.
  restart() {
    this._setPaused(false);
    if (this._file) return this._start(this._file);
    return this.play();
  }

  // Plays a file given as bytes (a File, a Blob with a name, or { name, bytes }).
  async playFile(file, name) {
    const bytes = file.bytes instanceof Uint8Array ? file.bytes : new Uint8Array(await file.arrayBuffer());
    this._setPaused(false);
    return this._start({ name: name || file.name || 'FILE', bytes });
  }

  // Strikes a key for the program (a USB usage, page 07h): press and release.
  strikeKey(usage, ctrl = false) {
    if (!this._running) return;
    const held = ctrl ? KEY_CTRL : 0;
    if (ctrl) this._keys.push(USB_USAGES.ControlLeft | KEY_CTRL | KEY_PRESSED);
    this._keys.push(usage | held | KEY_PRESSED, usage | held);
    if (ctrl) this._keys.push(USB_USAGES.ControlLeft);
    this._wake();
  }

  // The name DOS reaches a file by, as the native player passes a host file (the module's rule).
  async dosName(name) {
    const module = await this._loadModule();
    return this._dosName(module, name);
  }

  get paused() { return this._paused; }
  get exitStatus() { return this._exitStatus; }
  // The program's message: its text console's lines and DOS standard output.
  get message() { return this._message; }
  // The note on the file's conversion when it was an FLC converted into an FLI; null otherwise.
  get conversion() { return this._conversion; }
  get frames() { return this._frames; }
  // Emulated milliseconds since the machine started, at the latest frame.
  get emulatedTime() { return this._time; }
  get mode() { return this._mode; }
  // The text screen and DOS standard output as text.
  get screenText() { return this._textView.textContent; }
  get rate() { return this._rate; }
  set rate(value) {
    const rate = Math.min(4, Math.max(0.25, Number(value) || 1));
    this._rate = rate;
    const select = this._root.getElementById('rate');
    if (RATES.includes(rate)) select.value = String(rate);
    if (this._instance) this._instance._fliplay_set_rate(rate);
  }

  // --- Running --------------------------------------------------------------------------------

  _autoplay() { return this.getAttribute('autoplay') !== 'false'; }

  async _playSrc() {
    const src = this.getAttribute('src') || '';
    this._loadedSrc = src;
    try {
      const url = new URL(src, document.baseURI);
      const response = await fetch(url);
      if (!response.ok) throw new Error('cannot load ' + src + ' (' + response.status + ')');
      const name = decodeURIComponent(url.pathname.split('/').pop() || 'FILE');
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (this._loadedSrc !== src) return;  // another src meanwhile
      await this._start({ name, bytes });
    } catch (e) {
      this._fail(e.message || String(e));
    }
  }

  _loadModule() {
    if (!this._module) {
      const page = this._pageHooks();
      this._module = compiledModule().then((wasm) => createFliplayModule({
        page,
        print: (line) => page.standardOutputLine(line),
        printErr: (line) => console.warn(line),
        instantiateWasm: (imports, receive) => {
          WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
          return {};
        },
      })).then((module) => {
        module._fliplay_set_rate(this._rate);
        this._instance = module;
        return module;
      });
      this._module.catch(() => { this._module = null; });
    }
    return this._module;
  }

  // One start at a time, after the run in progress (if any) has been stopped, so that two runs
  // never share the module.
  _start(file) {
    this._starts = this._starts.then(() => this._startRun(file)).catch((e) => this._fail(e.message || String(e)));
    return this._starts;
  }

  _stop() {
    if (!this._instance || !this._running) return;
    this._instance._fliplay_stop();
    this._wake();
  }

  async _startRun(file) {
    const module = await this._loadModule();
    if (this._running) {
      module._fliplay_stop();
      this._wake();
      await this._running;
    }
    this._file = file;
    this._stdout = '';
    this._console = '';
    this._notes = '';
    this._keys = [];
    this._frames = 0;
    this._time = 0;
    this._exitStatus = null;
    this._message = '';
    this._hostLine = '';
    // A fresh machine starts in text mode 3 with a blank screen; a file that cannot play
    // leaves it so.
    this._mode = 3;
    this._text = null;
    this._updateText();
    this._scheduleDraw();
    this._conversion = null;
    const played = this._convert(module, file);
    if (played.failed) throw new Error(played.text);
    this._conversion = played.text;
    this._showNote(played.text || '');
    const dosFileName = this._dosName(module, file.name);
    const data = module._malloc(Math.max(played.bytes.length, 1));
    module.HEAPU8.set(played.bytes, data);
    const namePtr = cString(module, file.name);
    const stored = module._fliplay_put_file(namePtr, data, played.bytes.length);
    module._free(namePtr);
    module._free(data);
    if (stored !== 0 || !dosFileName) throw new Error('cannot store ' + file.name + ' for DOS');

    this._pauseAtFirstFrame = reducedMotion() && !this._paused;
    module._fliplay_pause(this._paused ? 1 : 0);
    this._showPaused();

    this._running = new Promise((resolve) => { this._endRun = resolve; });
    const done = this._running;
    const args = cString(module, this.getAttribute('args') || '');
    const name = cString(module, dosFileName);
    const keys = cString(module, this.getAttribute('keys') || '');
    const passes = parseInt(this.getAttribute('passes') || '0', 10) || 0;
    this.dispatchEvent(new CustomEvent('start', { detail: { name: file.name, dosName: dosFileName, conversion: this._conversion } }));
    // Returns at the program's first wait; the module has copied the strings by then.
    module._fliplay_run(args, name, keys, this.getAttribute('clock') === 'virtual' ? 0 : 1, Math.max(passes, 0));
    module._free(args);
    module._free(name);
    module._free(keys);
    done.then((status) => this._ended(status));
  }

  // The bytes to play: the file's own, or, for an FLC animation, the FLI the module converts it
  // into (at the fit= attribute's fit) with its note, or the reason it cannot ({ failed, text }).
  // Whether the file is an FLC is the module's rule. The module converts only FLC files: an FLI
  // would be written again by running the program, which must not happen while a run of this
  // module is suspended, so an FLI always plays as it is given.
  _convert(module, file) {
    const fit = this.getAttribute('fit') || '';
    if (file.played && file.played.fit === fit) return file.played;
    const data = module._malloc(Math.max(file.bytes.length, 1));
    module.HEAPU8.set(file.bytes, data);
    const fitPtr = cString(module, fit);
    this._converted = null;
    const result = module._fliplay_convert(data, file.bytes.length, fitPtr);
    module._free(fitPtr);
    module._free(data);
    if (result === 0) return { bytes: file.bytes, text: null };
    const converted = this._converted;
    this._converted = null;
    if (result !== 1) return { failed: true, text: converted.text };
    file.played = { fit, bytes: converted.bytes, text: converted.text };
    return file.played;
  }

  _showNote(text) {
    this._note.textContent = text;
    this._note.hidden = text === '';
  }

  _ended(status) {
    if (status === STOPPED) return;
    this._exitStatus = status;
    this._message = (this._console + this._stdout).replace(/\n+$/, '');
    this._hostLine = this._notes.replace(/\n+$/, '');
    this._setPaused(false);
    this._showPaused();
    this.dispatchEvent(new CustomEvent('ended', {
      bubbles: true, composed: true,
      detail: { exitStatus: status, message: this._message, hostLine: this._hostLine, conversion: this._conversion },
    }));
  }

  // A file that could not be had or converted: the run ends at once, with the host's line, which
  // shows over the picture too.
  _fail(line) {
    this._exitStatus = null;
    this._message = '';
    this._hostLine = line;
    this._notes = line + '\n';
    this._updateText();
    this._showNote(line);
    this.dispatchEvent(new CustomEvent('error', { detail: { hostLine: line } }));
  }

  _setPaused(paused) {
    if (paused === this._paused) return;
    this._paused = paused;
    this._pauseAtFirstFrame = false;
    if (this._instance) {
      this._instance._fliplay_pause(paused ? 1 : 0);
      this._wake();
    }
    this._showPaused();
  }

  _showPaused() {
    const showPlay = this._paused || !this._running;
    this._bigPlay.hidden = !this._paused;
    this._playButton.textContent = showPlay ? '▶' : '❚❚';
    this._playButton.setAttribute('aria-label', showPlay ? 'Play' : 'Pause');
  }

  _dosName(module, name) {
    const namePtr = cString(module, name);
    const p = module._fliplay_dos_name(namePtr);
    module._free(namePtr);
    let end = p;
    while (module.HEAPU8[end] !== 0) end++;
    return new TextDecoder().decode(module.HEAPU8.subarray(p, end));
  }

  _wake() {
    if (this._sleeper) this._sleeper(true);
  }

  // Keys typed while the player has the focus and a run goes on.
  _onKey(event, pressed) {
    const usage = USB_USAGES[event.code];
    if (usage === undefined || !this._running) return;
    const inner = event.composedPath()[0];
    if (inner instanceof HTMLButtonElement || inner instanceof HTMLSelectElement) return;
    this._keys.push(usage | (event.ctrlKey ? KEY_CTRL : 0) | (pressed ? KEY_PRESSED : 0));
    if (!BROWSER_KEYS.has(event.code) && !event.metaKey) event.preventDefault();
    this._wake();
  }

  // What the module calls (Module.page).
  _pageHooks() {
    return {
      modeSet: (m) => {
        this._mode = m;
        if (!isText(m) && this._canvas.width !== 320) {
          this._canvas.width = 320;
          this._canvas.height = 200;
        }
        this._updateText();
        this._scheduleDraw();
      },
      picture: (heap, pixels, dac, frames, emulatedMs) => {
        if (!this._picture) this._picture = new ImageData(320, 200);
        // The DAC's 6-bit components widened to 8 bits with their top bits repeated below.
        const palette = new Uint32Array(256);
        const w = (v) => ((v & 63) << 2) | ((v & 63) >> 4);
        for (let i = 0; i < 256; i++) {
          palette[i] = 0xff000000 | (w(heap[dac + i * 3 + 2]) << 16) | (w(heap[dac + i * 3 + 1]) << 8) | w(heap[dac + i * 3]);
        }
        const out = new Uint32Array(this._picture.data.buffer);
        // Only the rectangle that changed is drawn: the compositor then redraws only that part of
        // the scaled picture, which costs less the smaller it is. A frame that leaves the picture
        // as it stands (a held frame) is not drawn at all.
        let left = 320;
        let right = -1;
        let top = -1;
        let bottom = -1;
        for (let y = 0, i = 0; y < 200; y++) {
          let rowLeft = 320;
          let rowRight = -1;
          for (let x = 0; x < 320; x++, i++) {
            const colour = palette[heap[pixels + i]];
            if (out[i] !== colour) {
              if (rowRight < 0) rowLeft = x;
              rowRight = x;
              out[i] = colour;
            }
          }
          if (rowRight >= 0) {
            if (top < 0) top = y;
            bottom = y;
            if (rowLeft < left) left = rowLeft;
            if (rowRight > right) right = rowRight;
          }
        }
        this._frames = frames;
        this._time = emulatedMs;
        if (this._pauseAtFirstFrame) {
          // Reduced motion: frame 1 stands until play().
          this._pauseAtFirstFrame = false;
          this._paused = true;
          this._instance._fliplay_pause(1);
          this._showPaused();
        }
        if (top >= 0) this._drawPicture(left, top, right - left + 1, bottom - top + 1);
        this.dispatchEvent(new CustomEvent('frame', { bubbles: true, composed: true, detail: { frame: frames, time: emulatedMs } }));
      },
      textScreen: (heap, cells, row, column) => {
        this._text = heap.slice(cells, cells + 4000);
        this._cursor = [row, column];
        this._updateText();
        this._scheduleDraw();
      },
      consoleLine: (line) => {
        this._console += line;
      },
      standardOutputLine: (line) => {
        this._stdout += line.replace(/\r$/, '') + '\n';
        this._updateText();
      },
      converted: (bytes, text) => {
        this._converted = { bytes, text };
      },
      note: (line) => {
        this._notes += line + '\n';
        this._updateText();
      },
      takeKey: () => (this._keys.length ? this._keys.shift() : -1),
      // The module's one sleep: a timer, or the page's wake-up (a key, pause, stop), whichever
      // comes first; `resolve` gets 1 for the page's.
      sleep: (ms, resolve) => {
        let timer = null;
        const wake = (byPage) => {
          if (this._sleeper !== wake) return;
          this._sleeper = null;
          if (timer !== null) clearTimeout(timer);
          resolve(byPage ? 1 : 0);
        };
        this._sleeper = wake;
        if (ms < 0) return;
        const start = () => {
          if (this._sleeper === wake) timer = setTimeout(() => wake(false), Math.ceil(ms));
        };
        // A sleep of 0 is a turn for the page, which may come a nested timer later.
        if (ms === 0 || ms >= NESTED_TIMER_MS) {
          start();
        } else {
          unnestedStarts.push(start);
          unnested.port2.postMessage(null);
        }
      },
      ended: (status) => {
        this._running = null;
        const end = this._endRun;
        this._endRun = null;
        if (end) end(status);
      },
    };
  }

  // --- Showing ---------------------------------------------------------------------------------

  // A new picture, of which this rectangle changed: drawn at once, unless pictures come faster
  // than a display shows them. Every change before it has been drawn (or waits in a whole draw
  // on the next animation frame), so the rest of the canvas stands as the picture has it.
  _drawPicture(x, y, width, height) {
    if (isText(this._mode) || this._drawPending) return;
    if (performance.now() - this._lastDrawMs < SHORTEST_DRAW_MS) {
      this._scheduleDraw();
      return;
    }
    this._lastDrawMs = performance.now();
    this._ctx.putImageData(this._picture, 0, 0, x, y, width, height);
  }

  // The screen as it stands, on the next animation frame: the text screen, or the picture after
  // a change of mode has cleared the canvas.
  _scheduleDraw() {
    if (this._drawPending) return;
    this._drawPending = true;
    requestAnimationFrame(() => {
      this._drawPending = false;
      if (isText(this._mode)) {
        this._drawText();
      } else if (this._picture) {
        this._lastDrawMs = performance.now();
        this._ctx.putImageData(this._picture, 0, 0);
      }
    });
  }

  // 80 x 25 cells of 9 x 16 pixels, as the VGA shows its text modes (720 x 400).
  _drawText() {
    const canvas = this._canvas;
    const ctx = this._ctx;
    if (canvas.width !== 720) {
      canvas.width = 720;
      canvas.height = 400;
    }
    ctx.fillStyle = TEXT_COLOURS[0];
    ctx.fillRect(0, 0, 720, 400);
    const text = this._text;
    if (!text) return;
    ctx.font = '16px "DejaVu Sans Mono", "Liberation Mono", monospace';
    ctx.textBaseline = 'top';
    const squeeze = Math.min(1, 9 / ctx.measureText('M').width);
    for (let row = 0; row < 25; row++) {
      for (let column = 0; column < 80; column++) {
        const at = (row * 80 + column) * 2;
        const ch = text[at];
        const attribute = text[at + 1];
        const x = column * 9;
        const y = row * 16;
        // Bit 7 is blink, which the text console clears; the background takes bits 4 to 6.
        const background = (attribute >> 4) & 7;
        if (background) {
          ctx.fillStyle = TEXT_COLOURS[background];
          ctx.fillRect(x, y, 9, 16);
        }
        if (ch !== 0 && ch !== 0x20 && ch !== 0xff) {
          ctx.fillStyle = TEXT_COLOURS[attribute & 15];
          ctx.setTransform(squeeze, 0, 0, 1, x, y);
          ctx.fillText(CP437[ch], 0, 0);
          ctx.setTransform(1, 0, 0, 1, 0, 0);
        }
      }
    }
    const [row, column] = this._cursor;
    if (row >= 0 && row < 25 && column >= 0 && column < 80) {
      ctx.fillStyle = TEXT_COLOURS[text[(row * 80 + column) * 2 + 1] & 15] || TEXT_COLOURS[7];
      ctx.fillRect(column * 9, row * 16 + 14, 9, 2);
    }
  }

  // The text screen's rows as text, trailing blanks and empty rows dropped.
  _screenRows() {
    const text = this._text;
    if (!text) return '';
    const rows = [];
    for (let row = 0; row < 25; row++) {
      let line = '';
      for (let column = 0; column < 80; column++) {
        const ch = text[(row * 80 + column) * 2];
        line += ch === 0 || ch === 0xff ? ' ' : CP437[ch];
      }
      rows.push(line.replace(/\s+$/, ''));
    }
    while (rows.length && rows[rows.length - 1] === '') rows.pop();
    return rows.join('\n');
  }

  _updateText() {
    const screen = isText(this._mode) ? this._screenRows() : '';
    const after = this._stdout + this._notes;
    this._textView.textContent = screen && after ? screen + '\n' + after : screen + after;
    this._stdoutStrip.textContent = this._stdout;
    this._stdoutStrip.hidden = this._stdout === '';
  }
}

// A page that carries the module itself (fliplay.html) puts its bytes here before a player starts.
FliPlayer.moduleBytes = null;

function cString(module, s) {
  const bytes = new TextEncoder().encode(s);
  const p = module._malloc(bytes.length + 1);
  module.HEAPU8.set(bytes, p);
  module.HEAPU8[p + bytes.length] = 0;
  return p;
}

if (!customElements.get('fli-player')) customElements.define('fli-player', FliPlayer);
})();
