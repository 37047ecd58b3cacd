// The pages around one player: index.html (the bar, the playlist) and embed.html (the player
// alone, for an iframe). What plays: the URL's file=, the files opened or dropped here (a
// playlist), or the demo; fliplay.html carries the module and the demo in itself.
'use strict';
(() => {
  const params = new URLSearchParams(location.search);
  const player = document.getElementById('player');
  const argsField = document.getElementById('args');
  const status = document.getElementById('status');
  const list = document.getElementById('playlist');

  // The bytes that fliplay.html carries as base64, or nothing.
  function carried(id) {
    const element = document.getElementById(id);
    if (!element) return null;
    const text = atob(element.textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  const wasm = carried('fliplay-wasm');
  if (wasm) customElements.get('fli-player').moduleBytes = wasm;
  const demo = carried('fliplay-demo');

  for (const name of ['args', 'keys', 'clock', 'passes', 'fit']) {
    if (params.has(name)) player.setAttribute(name, params.get(name));
  }
  if (argsField) argsField.value = params.get('args') || '';

  function say(message) {
    if (status) status.textContent = message;
  }

  // The playlist: each entry's name, how to get its bytes, and its result once it has ended.
  let entries = [];
  let current = -1;

  function showList() {
    if (!list) return;
    list.replaceChildren(...entries.map((entry, i) => {
      const item = document.createElement('li');
      item.textContent = entry.name;
      if (i === current) item.className = 'current';
      if (entry.result) {
        const result = document.createElement('span');
        result.className = 'result';
        result.textContent = entry.result;
        item.append(result);
        if (entry.exitStatus !== undefined) item.dataset.exit = String(entry.exitStatus);
      }
      return item;
    }));
    list.hidden = entries.length < 2;
  }

  async function playEntry(i) {
    current = i;
    showList();
    const entry = entries[i];
    try {
      const bytes = await entry.bytes();
      if (entries[current] !== entry) return;
      // The URL's keys= script is for the URL's file; a file chosen here gets none.
      if (!entry.fromUrl) player.removeAttribute('keys');
      if (argsField) player.setAttribute('args', argsField.value);
      await player.playFile({ name: entry.name, bytes });
      player.focus();
    } catch (e) {
      entry.result = e.message;
      say(e.message);
      showList();
    }
  }

  function playList(newEntries) {
    entries = newEntries;
    playEntry(0);
  }

  function fromFiles(files) {
    return Array.from(files, (file) => ({ name: file.name, bytes: async () => new Uint8Array(await file.arrayBuffer()) }));
  }

  const lastLine = (text) => (text || '').split('\n').map((l) => l.trim()).filter((l) => l !== '').pop() || '';

  player.addEventListener('start', (e) => {
    const { name, dosName, conversion } = e.detail;
    // An FLC plays converted; the player shows the whole note over the picture.
    say('Playing ' + dosName + (name !== dosName ? ' (' + name + ')' : '') +
        (conversion ? ', ' + conversion.split('\n')[0] : ''));
  });
  function next() {
    if (current + 1 < entries.length) playEntry(current + 1);
    else showList();
  }
  player.addEventListener('ended', (e) => {
    const { exitStatus, message, hostLine } = e.detail;
    // What the program said last and the host's word on it, as a terminal would show them.
    const said = [lastLine(message), lastLine(hostLine)].filter((l) => l !== '');
    say((said.length ? said.join(' ') + ' ' : 'Ended ') + '(exit status ' + exitStatus + ')');
    const entry = entries[current];
    if (entry) {
      entry.exitStatus = exitStatus;
      const line = lastLine(message) || lastLine(hostLine);
      entry.result = 'exit status ' + exitStatus + (line ? ': ' + line : '');
    }
    next();
  });
  // A file that could not play (an FLC that cannot be converted): its reason, then the next.
  player.addEventListener('error', (e) => {
    say(e.detail.hostLine);
    const entry = entries[current];
    if (entry) entry.result = e.detail.hostLine;
    next();
  });

  // file= names a file of this site (the page fetches it, not a page of someone else's).
  function urlEntry(file) {
    const target = new URL(file, location.href);
    const name = decodeURIComponent(target.pathname.split('/').pop() || 'FILE');
    return {
      name,
      fromUrl: true,
      bytes: async () => {
        if (target.origin !== location.origin) throw new Error('file= must name a file of this site');
        const response = await fetch(target);
        if (!response.ok) throw new Error('cannot load ' + file + ' (' + response.status + ')');
        return new Uint8Array(await response.arrayBuffer());
      },
    };
  }

  const open = document.getElementById('open');
  if (open) {
    open.addEventListener('change', () => {
      if (open.files.length) playList(fromFiles(open.files));
      open.value = '';
    });
  }
  const again = document.getElementById('again');
  function playAgain() {
    if (current >= 0) playEntry(current);
  }
  if (again) again.addEventListener('click', playAgain);
  if (argsField) argsField.addEventListener('keydown', (e) => { if (e.key === 'Enter') playAgain(); });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length) playList(fromFiles(files));
  });

  if (params.get('file')) playList([urlEntry(params.get('file'))]);
  else if (demo) playList([{ name: 'DEMO.FLI', fromUrl: true, bytes: async () => demo }]);
  else playList([urlEntry('DEMO.FLI')]);
})();
