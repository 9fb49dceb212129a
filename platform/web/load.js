// Loads the program: the build with WebAssembly's vector instructions where the browser takes
// them, the plain build elsewhere; both make the same bytes.
'use strict';

(function () {
  const program = document.body.dataset.program;
  function fail(text) {
    const m = document.getElementById('message');
    m.textContent = text;
    m.hidden = false;
  }
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.validate !== 'function') {
    fail('This browser cannot run WebAssembly, which the page needs to make its landscapes.');
    return;
  }
  // The smallest module that uses a vector instruction (i8x16.splat of a constant).
  const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3,
                                     2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
  const params = new URLSearchParams(location.search);
  let build = WebAssembly.validate(SIMD_PROBE) ? 'simd' : 'plain';
  const asked = params.get('build');
  if (asked === 'plain' || asked === 'simd') build = asked;
  window.vexoraBuild = build;
  Module.onAbort = function (what) {
    fail('The program stopped on an error (' + what + '); load the page again to start anew.');
  };
  // A WebAssembly file that cannot be fetched ends in a promise nobody waits for.
  let started = false;
  Module.onRuntimeInitialized = function () { started = true; };
  window.addEventListener('unhandledrejection', function (e) {
    if (started) return;
    fail('The program could not be loaded (' + e.reason + '); check the connection and load ' +
         'the page again.');
  });
  const s = document.createElement('script');
  s.src = program + '-' + build + '.js';
  s.onerror = function () {
    fail('The program could not be loaded (' + s.src + '); check the connection and load ' +
         'the page again.');
  };
  document.body.appendChild(s);
})();
