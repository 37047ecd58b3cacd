// The page around the player: it loads the module, gives it a file, shows what the emulated PC
// shows and sends it the keys typed here. The module calls in through `Page` (page_front_end.cpp, web_main.cpp).
'use strict';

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

const Page = (() => {
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d', { alpha: false });
  const consoleText = document.getElementById('console');
  const stdoutStrip = document.getElementById('stdout');
  const status = document.getElementById('status');

  let mode = 3;
  let picture = null;        // ImageData of the mode 13h picture
  let text = null;           // a copy of the 80 x 25 text screen, character and attribute bytes
  let cursor = [0, 0];
  let stdout = '';
  let drawPending = false;
  let keys = [];
  let running = null;        // the promise of the run in progress
  let endRun = null;
  let firstFrameMs = null;

  const isText = (m) => m <= 3 || m === 7;

  function scheduleDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      draw();
    });
  }

  function draw() {
    if (isText(mode)) {
      drawText();
    } else if (picture) {
      ctx.putImageData(picture, 0, 0);
    }
  }

  // 80 x 25 cells of 9 x 16 pixels, as the VGA shows its text modes (720 x 400).
  function drawText() {
    if (canvas.width !== 720) {
      canvas.width = 720;
      canvas.height = 400;
    }
    ctx.fillStyle = TEXT_COLOURS[0];
    ctx.fillRect(0, 0, 720, 400);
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
    const [row, column] = cursor;
    if (row >= 0 && row < 25 && column >= 0 && column < 80) {
      ctx.fillStyle = TEXT_COLOURS[text[(row * 80 + column) * 2 + 1] & 15] || TEXT_COLOURS[7];
      ctx.fillRect(column * 9, row * 16 + 14, 9, 2);
    }
  }

  // The text screen's rows as text, trailing blanks and empty rows dropped.
  function screenRows() {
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

  function updateConsole() {
    const screen = isText(mode) ? screenRows() : '';
    consoleText.textContent = screen && stdout ? screen + '\n' + stdout : screen + stdout;
    stdoutStrip.textContent = stdout;
    stdoutStrip.hidden = stdout === '';
  }

  function say(message) {
    status.textContent = message;
  }

  // Keys typed on the page, while a run goes on and no form field has them.
  function onKey(event, pressed) {
    const usage = USB_USAGES[event.code];
    if (usage === undefined || !running) return;
    const target = event.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLButtonElement) return;
    keys.push(usage | (event.ctrlKey ? KEY_CTRL : 0) | (pressed ? KEY_PRESSED : 0));
    if (!BROWSER_KEYS.has(event.code) && !event.metaKey) event.preventDefault();
  }
  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));

  // The name DOS reaches a file by, as the native player passes a host file (the module's rule).
  function dosName(name) {
    const namePtr = cString(name);
    const p = Module._fliplay_dos_name(namePtr);
    Module._free(namePtr);
    let end = p;
    while (Module.HEAPU8[end] !== 0) end++;
    return new TextDecoder().decode(Module.HEAPU8.subarray(p, end));
  }

  function cString(s) {
    const bytes = new TextEncoder().encode(s);
    const p = Module._malloc(bytes.length + 1);
    Module.HEAPU8.set(bytes, p);
    Module.HEAPU8[p + bytes.length] = 0;
    return p;
  }

  // Plays `bytes` as the file `name` with these DOS arguments, after the run in progress (if
  // any) has been stopped; one start at a time, so two runs never share the module.
  let starts = Promise.resolve();
  function play(name, bytes, options) {
    starts = starts.then(() => startRun(name, bytes, options));
    return starts;
  }

  async function startRun(name, bytes, options) {
    if (running) {
      Module._fliplay_stop();
      await running;
    }
    const dosFileName = dosName(name);
    const data = Module._malloc(Math.max(bytes.length, 1));
    Module.HEAPU8.set(bytes, data);
    const namePtr = cString(name);
    const stored = Module._fliplay_put_file(namePtr, data, bytes.length);
    Module._free(namePtr);
    Module._free(data);
    if (stored !== 0 || !dosFileName) {
      say('Could not store ' + name + ' for DOS.');
      return;
    }
    stdout = '';
    keys = [];
    // A fresh machine starts in text mode 3 with a blank screen.
    mode = 3;
    text = null;
    canvas.dataset.mode = '3';
    canvas.removeAttribute('data-exit');
    canvas.dataset.frames = '0';
    updateConsole();
    say('Playing ' + dosFileName + (name !== dosFileName ? ' (' + name + ')' : ''));
    running = new Promise((resolve) => { endRun = resolve; });
    const done = running;
    const args = cString(options.args || '');
    const file = cString(dosFileName);
    const script = cString(options.keys || '');
    // Returns at the program's first wait; the module has copied the strings by then.
    Module._fliplay_run(args, file, script, options.clock === 'virtual' ? 0 : 1);
    Module._free(args);
    Module._free(file);
    Module._free(script);
    done.then((exitStatus) => {
      if (exitStatus < 0) return;  // stopped for another file
      canvas.dataset.exit = String(exitStatus);
      say('Ended with exit status ' + exitStatus + '.');
    });
  }

  return {
    // --- Called by the module -----------------------------------------------------------------
    modeSet(m) {
      mode = m;
      canvas.dataset.mode = String(m);
      if (!isText(m) && canvas.width !== 320) {
        canvas.width = 320;
        canvas.height = 200;
      }
      updateConsole();
      scheduleDraw();
    },
    picture(heap, pixels, dac, frames) {
      if (!picture) picture = new ImageData(320, 200);
      // The DAC's 6-bit components widened to 8 bits with their top bits repeated below.
      const palette = new Uint32Array(256);
      for (let i = 0; i < 256; i++) {
        const w = (v) => ((v & 63) << 2) | ((v & 63) >> 4);
        const r = w(heap[dac + i * 3]);
        const g = w(heap[dac + i * 3 + 1]);
        const b = w(heap[dac + i * 3 + 2]);
        palette[i] = 0xff000000 | (b << 16) | (g << 8) | r;  // RGBA in memory order
      }
      const out = new Uint32Array(picture.data.buffer);
      for (let i = 0; i < 64000; i++) out[i] = palette[heap[pixels + i]];
      canvas.dataset.frames = String(frames);
      if (firstFrameMs === null) firstFrameMs = performance.now();
      scheduleDraw();
    },
    textScreen(heap, cells, row, column) {
      text = heap.slice(cells, cells + 4000);
      cursor = [row, column];
      updateConsole();
      scheduleDraw();
    },
    // A line of DOS standard output, which the host writes on the module's standard output.
    standardOutputLine(line) {
      stdout += line.replace(/\r$/, '') + '\n';
      updateConsole();
    },
    takeKey() {
      return keys.length ? keys.shift() : -1;
    },
    note(message) {
      stdout += message + '\n';
      updateConsole();
    },
    ended(exitStatus) {
      running = null;
      if (endRun) endRun(exitStatus);
      endRun = null;
    },
    // --- For the page and its tests -----------------------------------------------------------
    play,
    say,
    dosName,
    firstFrameMs: () => firstFrameMs,
  };
})();

// What the page plays: the URL's file=, a file opened or dropped here, or the bundled demo.
(() => {
  const params = new URLSearchParams(location.search);
  const argsField = document.getElementById('args');
  const openButton = document.getElementById('open');
  argsField.value = params.get('args') || '';
  const keys = params.get('keys') || '';
  const clock = params.get('clock') === 'virtual' ? 'virtual' : 'real';
  let current = null;  // the file last played: its name and bytes

  function start(name, bytes, withKeys) {
    current = { name, bytes };
    // The keys go to the PC, not to the control that started it.
    document.getElementById('screen').focus();
    Page.play(name, bytes, { args: argsField.value, keys: withKeys ? keys : '', clock });
  }

  async function fetchFile(url) {
    const target = new URL(url, location.href);
    if (target.origin !== location.origin) throw new Error('file= must name a file of this site');
    const response = await fetch(target);
    if (!response.ok) throw new Error('cannot load ' + url + ' (' + response.status + ')');
    const name = decodeURIComponent(target.pathname.split('/').pop() || 'FILE');
    return { name, bytes: new Uint8Array(await response.arrayBuffer()) };
  }

  async function startFromUrl() {
    try {
      const { name, bytes } = await fetchFile(params.get('file') || 'DEMO.FLI');
      start(name, bytes, true);
    } catch (e) {
      Page.say(e.message);
    }
  }

  async function startFromBlob(file) {
    start(file.name, new Uint8Array(await file.arrayBuffer()), false);
  }

  openButton.addEventListener('change', () => {
    if (openButton.files.length) startFromBlob(openButton.files[0]);
    openButton.value = '';
  });
  document.getElementById('play').addEventListener('click', () => {
    if (current) start(current.name, current.bytes, false);
  });
  argsField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && current) start(current.name, current.bytes, false);
  });
  document.getElementById('fullscreen').addEventListener('click', () => {
    document.getElementById('stage').requestFullscreen().catch(() => {});
    document.getElementById('screen').focus();
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) startFromBlob(file);
  });

  window.Module = {
    onRuntimeInitialized: startFromUrl,
    onAbort: (what) => Page.say('The player stopped: ' + what),
    print: (line) => Page.standardOutputLine(line),
    printErr: (line) => console.warn(line),
  };
})();
