// The page around the program: the canvas, the keys, the downloads, the script and the session of
// the address, and the messages. The program's front end (platform/web/front_end.cpp) calls the
// Module.vexora* functions below.
'use strict';

var Module = window.Module || {};

(function () {
  const body = document.body;
  const program = body.dataset.program;        // "vexorahi" or "vexoralo"
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  const message = document.getElementById('message');
  const status = document.getElementById('status');
  const again = document.getElementById('again');

  function say(text) {
    message.textContent = text;
    message.hidden = false;
  }

  // Percent-encoded bytes as bytes: every byte of the script is one key, whatever it is. Only
  // %XX is decoded; every other character is its own key, '+' too (the isometric view).
  function percentBytes(text) {
    const out = [];
    for (let i = 0; i < text.length; ++i) {
      const pair = text.substr(i + 1, 2);
      if (text[i] === '%' && /^[0-9a-fA-F]{2}$/.test(pair)) {
        out.push(parseInt(pair, 16));
        i += 2;
      } else {
        out.push(text.charCodeAt(i) & 0xFF);
      }
    }
    return new Uint8Array(out);
  }

  const search = location.search.startsWith('?') ? location.search.slice(1) : '';
  let script = null;
  for (const part of search.split('&')) {
    if (part.startsWith('script=')) script = percentBytes(part.slice(7));
  }
  let scriptAt = 0;

  // ---- The screen ----------------------------------------------------------------------------

  let shownWidth = 0, shownHeight = 0;
  const crt = /(^|&)crt(=1)?(&|$)/.test(search);
  function fit() {
    if (shownWidth === 0) return;
    // The largest whole scale of the 640x400 screen that fits the browser's window.
    const room = document.getElementById('room');
    const w = room.clientWidth, h = room.clientHeight;
    const shapeH = crt ? 480 : 400;
    let scale = Math.floor(Math.min(w / 640, h / shapeH));
    if (scale < 1) scale = 1;
    canvas.style.width = (640 * scale) + 'px';
    canvas.style.height = (shapeH * scale) + 'px';
  }
  window.addEventListener('resize', fit);

  let image = null;
  Module.vexoraShow = function (pixels, width, height) {
    if (width !== shownWidth || height !== shownHeight) {
      canvas.width = width;
      canvas.height = height;
      shownWidth = width;
      shownHeight = height;
      image = context.createImageData(width, height);
      fit();
    }
    image.data.set(pixels);
    context.putImageData(image, 0, 0);
    window.vexoraFrames = (window.vexoraFrames || 0) + 1;
  };

  // ---- The key script ------------------------------------------------------------------------

  Module.vexoraScriptNext = function (room) {
    if (script === null) return -1;
    if (scriptAt >= script.length) return room.length > 0 ? -1 : 0;
    const n = Math.min(room.length, script.length - scriptAt);
    room.set(script.subarray(scriptAt, scriptAt + n));
    scriptAt += n;
    return n;
  };

  // ---- Keys and the wait ---------------------------------------------------------------------

  let typed = [];
  let typedWhen = 0;
  let wake = null;
  Module.vexoraKeysNext = function (room) {
    const codes = typed.slice(0, room);
    typed = typed.slice(codes.length);
    const when = typedWhen;
    if (typed.length > 0) typedWhen = performance.now();
    return {codes: new Uint8Array(codes), when: when};
  };
  Module.vexoraWait = function (ms, wakeUp) {
    let timer = null;
    const done = function () {
      if (timer !== null) clearTimeout(timer);
      wake = null;
      // The program goes on from its wait here; when it ends, its exit comes back as this
      // exception, which is the end of the run, not an error.
      try {
        wakeUp();
      } catch (e) {
        if (!(e && e.name === 'ExitStatus')) throw e;
      }
    };
    if (ms >= 0 || typed.length > 0) {
      timer = setTimeout(done, Math.max(ms, 0));
    }
    wake = done;
  };
  function type(codes) {
    if (codes.length === 0) return;
    if (typed.length === 0) typedWhen = performance.now();
    for (const c of codes) typed.push(c);
    if (wake !== null) wake();
  }
  window.vexoraType = type;

  document.addEventListener('keydown', function (e) {
    if (e.key === 'F11') {
      e.preventDefault();
      fullScreen();
      return;
    }
    if (!Module.vexoraKeyCodes || ended) return;
    const codes = Module.vexoraKeyCodes(e);
    if (codes === null) return;  // the browser's own key
    e.preventDefault();
    type(codes);
  });

  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.getElementById('room').requestFullscreen().catch(function () {});
  }
  document.getElementById('full').addEventListener('click', fullScreen);

  // ---- Pictures saved ------------------------------------------------------------------------

  // The browser keeps only so many downloads a second from one page and drops the rest without a
  // word, so the pictures leave one after another.
  const DOWNLOAD_INTERVAL_MS = 150;
  const downloads = [];
  let downloading = false;
  function nextDownload() {
    if (downloads.length === 0) {
      downloading = false;
      return;
    }
    downloading = true;
    const d = downloads.shift();
    const url = URL.createObjectURL(d.blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = d.name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    window.vexoraDownloads = (window.vexoraDownloads || 0) + 1;
    setTimeout(function () {
      URL.revokeObjectURL(url);
      nextDownload();
    }, DOWNLOAD_INTERVAL_MS);
  }
  Module.vexoraOffer = function (name) {
    const bytes = FS.readFile(name);
    downloads.push({name: name, blob: new Blob([bytes], {type: 'image/bmp'})});
    window.vexoraOffered = (window.vexoraOffered || 0) + 1;
    if (!downloading) nextDownload();
  };

  // ---- Start and end -------------------------------------------------------------------------

  let ended = false;
  const printed = [];
  Module.print = function (line) { printed.push(line); };
  Module.printErr = function (line) {
    // The program's own messages (a bad session, a file that could not be written) are for
    // the user; they name the program first.
    printed.push(line);
    if (!line.startsWith(program + ': ')) return;
    const what = line.slice(program.length + 2);
    const bad = /^\/tmp\/link:(\d+): (.*)$/.exec(what);
    say(bad ? 'This link does not make a landscape here: line ' + bad[1] + ' of its session: ' +
              bad[2] : what);
  };
  Module.onExit = function (code) {
    ended = true;
    const last = printed.length > 0 ? printed[printed.length - 1] : '';
    status.textContent = last;
    status.hidden = false;
    again.hidden = false;
    window.vexoraEnded = {code: code, printed: printed.slice()};
  };
  again.addEventListener('click', function () { location.reload(); });

  // ---- Keys as the PC's codes (platform/web/keys.cpp) ---------------------------------------

  // The program is asleep in its wait while the page calls this, so the call goes straight to
  // the function, with its strings in a buffer of its own.
  const KEY_TEXT = 64;
  let keyBuffer = 0;
  Module.vexoraKeyCodes = function (e) {
    const mods = (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.metaKey ? 4 : 0) |
                 (e.getModifierState && e.getModifierState('AltGraph') ? 8 : 0);
    if (keyBuffer === 0) keyBuffer = Module._malloc(2 * KEY_TEXT + 4);
    const key = keyBuffer, code = keyBuffer + KEY_TEXT, out = keyBuffer + 2 * KEY_TEXT;
    stringToUTF8(String(e.key || ''), key, KEY_TEXT);
    stringToUTF8(String(e.code || ''), code, KEY_TEXT);
    const n = Module._web_key_codes(key, code, mods, out);
    return n < 0 ? null : Array.from(HEAPU8.subarray(out, out + n));
  };

  // ---- Sessions and links --------------------------------------------------------------------

  // Every key of the run and the wait before it is recorded as it is read, as --record writes a
  // session; the link carries it. In the link a session's blanks are dots and its line ends
  // tildes, which an address keeps as they are.
  const RECORDED = '/tmp/session';
  const LINKED = '/tmp/link';
  function sessionToLink(text) {
    return text.replace(/\n$/, '').replace(/ /g, '.').replace(/\n/g, '~');
  }
  function linkToSession(text) {
    let t = text;
    try {
      t = decodeURIComponent(text);
    } catch (e) {
      // not percent-encoded as a whole: taken as it is
    }
    return t.replace(/~/g, '\n').replace(/\./g, ' ') + '\n';
  }
  function link() {
    let text = '';
    try {
      text = FS.readFile(RECORDED, {encoding: 'utf8'});
    } catch (e) {
      return null;
    }
    return location.origin + location.pathname + '#session=' + sessionToLink(text);
  }
  window.vexoraLink = link;
  document.getElementById('link').addEventListener('click', function () {
    const address = link();
    if (address === null) return;
    const shown = document.getElementById('address');
    shown.value = address;
    shown.hidden = false;
    shown.select();
    if (navigator.clipboard) navigator.clipboard.writeText(address).catch(function () {});
  });

  const args = ['--record', RECORDED];
  const hash = location.hash.startsWith('#session=') ? location.hash.slice(9) : null;
  Module.preRun = [function () {
    FS.mkdir('/pictures');
    FS.chdir('/pictures');
    if (hash !== null) FS.writeFile(LINKED, linkToSession(hash));
  }];
  if (hash !== null && script === null) args.push('--replay', LINKED);

  Module.noInitialRun = false;
  Module.arguments = args;
  Module.canvas = canvas;
})();
