// The demo front-end as the package lays it out (its files and the bridge
// client side by side), on a page served by the local server, against the
// least of a document it needs: its elements with an id and its buttons as
// index.html declares them.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const frontend = fileURLToPath(new URL('../../frontend/', import.meta.url));
const demo = join(frontend, 'demo');
const html = readFileSync(join(demo, 'index.html'), 'utf8');

const attribute = (tag, name) => tag.match(new RegExp(`\\b${name}="([^"]*)"`))?.[1];
const unescape = (text) => text.replaceAll('&quot;', '"').replaceAll('&amp;', '&');

function element(fields = {}) {
  const listeners = {};
  const attributes = {};
  return {
    setAttribute: (name, value) => { attributes[name] = String(value); },
    getAttribute: (name) => attributes[name] ?? null,
    value: '', checked: false, textContent: '', className: '', isConnected: true,
    classList: { add() {}, remove() {} },
    dataset: {},
    append() {}, prepend() {}, replaceWith() {}, replaceChildren() {},
    addEventListener: (type, listener) => { listeners[type] = listener; },
    click() { listeners.click?.(); },
    ...fields,
  };
}

function fakeDocument() {
  const byId = new Map();
  for (const [tag] of html.matchAll(/<\w+\b[^>]*\bid="[^"]*"[^>]*>/g)) {
    byId.set(attribute(tag, 'id'), element({
      value: unescape(attribute(tag, 'value') ?? ''), checked: /\bchecked\b/.test(tag),
    }));
  }
  const buttons = [...html.matchAll(/<button data-action="(\w+)">/g)]
    .map(([, action]) => element({ dataset: { action } }));
  return {
    getElementById: (id) => byId.get(id) ?? null,
    querySelectorAll: () => buttons,
    createElement: () => element(),
    buttons,
  };
}

const pageUrl = 'http://127.0.0.1:43117/index.html';
const posted = [];
globalThis.window = globalThis;
globalThis.location = new URL(pageUrl);
globalThis.document = fakeDocument();
window.merolin = { call: (text) => posted.push(JSON.parse(text)) };

const packaged = mkdtempSync(join(tmpdir(), 'merolin-demo-'));
cpSync(demo, packaged, { recursive: true });
cpSync(join(frontend, 'bridge', 'bridge.js'), join(packaged, 'bridge.js'));
await import(pathToFileURL(join(packaged, 'demo.js')));
rmSync(packaged, { recursive: true });

test('the audio buttons ask for the sample sound beside the page, by its absolute address',
  async () => {
    for (const action of ['playAudio', 'playAudioCache']) {
      const button = document.buttons.find((b) => b.dataset.action === action);
      button.click();
      const { method, id, url } = posted.at(-1);
      // Answered first, so no time-out is left waiting whatever follows.
      window[method + id](JSON.stringify({ code: 200 }));
      assert.equal(url, 'http://127.0.0.1:43117/chime.wav', action);
    }
    await new Promise((resolve) => setImmediate(resolve));
  });

test('the sample sound, among the demo files the package is packed from, is a short PCM WAV with sound in it', () => {
  assert.ok(readdirSync(demo).includes('chime.wav'));
  const size = statSync(join(demo, 'chime.wav')).size;
  assert.ok(size < 100 * 1024, `${size} bytes`);
  const wav = readFileSync(join(demo, 'chime.wav'));
  assert.equal(wav.toString('ascii', 0, 4), 'RIFF');
  assert.equal(wav.toString('ascii', 8, 16), 'WAVEfmt ');
  assert.equal(wav.readUInt16LE(20), 1, 'PCM');
  const channels = wav.readUInt16LE(22);
  const rate = wav.readUInt32LE(24);
  const bits = wav.readUInt16LE(34);
  assert.equal(bits, 16);
  assert.equal(wav.toString('ascii', 36, 40), 'data');
  const bytes = wav.readUInt32LE(40);
  assert.equal(44 + bytes, wav.length);
  const seconds = bytes / (channels * rate * 2);
  assert.ok(seconds > 0.2 && seconds < 3, `${seconds} s`);
  let peak = 0;
  for (let at = 44; at < wav.length; at += 2) peak = Math.max(peak, Math.abs(wav.readInt16LE(at)));
  assert.ok(peak > 8000 && peak < 32767, `peak ${peak}`);
});

const click = (action) => document.buttons.find((b) => b.dataset.action === action).click();

test('NativeSetConfig sends the prefilled synthesis values the dev services accept', () => {
  click('setConfig');
  const { method, tts } = posted.at(-1);
  assert.equal(method, 'NativeSetConfig');
  assert.deepEqual(tts, { appid: 'merolin-dev', Authorization: 'merolin-dev-token' });
});

// What the shell hands the page each frame: the six shapes in their order,
// as one JSON text.
const phonemes = ['A', 'I', 'U', 'E', 'O', 'N'];
const mouthMessage = (weights) => JSON.stringify(phonemes.map((phoneme, i) => ({
  phoneme, index: i < 5 ? 6 + i : -1, maxWeight: 1, weight: weights[phoneme] ?? 0, weightVelocity: 0,
})));
function face() {
  const number = (id, name) => Number(document.getElementById(id).getAttribute(name));
  const width = number('mouth', 'width');
  return {
    width, height: number('mouth', 'height'), roundness: number('mouth', 'rx') / (width / 2),
    bars: Object.fromEntries(phonemes.map((p) => [p, number(`weight-${p}`, 'value')])),
  };
}
const speak = (weights) => {
  window.NativeMouthType(mouthMessage(weights));
  return face();
};

test('the face takes the shape of each mouth message and rests again on the empty one', () => {
  const rest = face();
  assert.ok(rest.height > 0 && rest.width > 0, 'a closed mouth is still drawn');
  assert.ok(Object.values(rest.bars).every((bar) => bar === 0), 'no weight at rest');

  const pure = Object.fromEntries(phonemes.map((p) => [p, speak({ [p]: 1 })]));
  for (const p of phonemes) {
    const { bars } = pure[p];
    assert.ok(phonemes.every((q) => (q === p) === (bars[q] > 0)),
      `only the ${p} bar is up: ${JSON.stringify(bars)}`);
  }
  assert.deepEqual(pure.N, { ...rest, bars: pure.N.bars }, 'N keeps the mouth closed');
  const { A, I, U, O, N } = pure;
  for (const [more, less] of ['AE', 'EI', 'IN', 'OU']) {
    assert.ok(pure[more].height > pure[less].height, `${more} opens more than ${less}`);
  }
  assert.ok(I.width > A.width && I.width > U.width, 'I spreads');
  assert.ok(U.width < O.width && O.width < A.width, 'U rounds small, O wider');
  for (const round of [U, O]) {
    assert.ok(round.roundness > A.roundness && round.roundness > I.roundness, 'U and O round');
  }

  // Weights blend: half an A is between the closed mouth and a full A, and
  // its bar shows half.
  const half = speak({ A: 0.5 });
  assert.ok(half.height > N.height && half.height < A.height, `${half.height}`);
  assert.equal(half.bars.A * 2, A.bars.A);

  window.NativeMouthType('[]');
  assert.deepEqual(face(), rest);
});
