// The page side of the bridge against a stand-in shell that answers the way
// the shell's answer forms are written.
import assert from 'node:assert/strict';
import test from 'node:test';
import { markers } from './secret_markers.mjs';

const posted = [];
globalThis.window = globalThis;
window.merolin = { call: (text) => posted.push(JSON.parse(text)) };
const bridge = await import('../../frontend/bridge/bridge.js');

// Evaluates what the shell would send for the last posted request.
function answer(script) {
  const { method, id } = posted.at(-1);
  new Function(script.replaceAll('{0}', method).replaceAll('{1}', id))();
}

test('each call gets its own id and its answer decoded by form', async () => {
  const version = bridge.getVersion();
  answer('window.{0}{1}("1.2 \\"beta\\"\\n")');
  assert.equal(await version, '1.2 "beta"\n');

  const clip = bridge.getClipBoard();
  answer('window.{0}{1}("{\\"text\\":\\"hi\\"}")');
  assert.deepEqual(await clip, { text: 'hi' });

  const stored = bridge.storageSet('k', 'v');
  assert.deepEqual(posted.at(-1), { key: 'k', value: 'v', method: 'NativeStorageSet',
                                    id: posted.at(-1).id });
  answer('if(window.{0}{1})window.{0}{1}()');
  assert.equal(await stored, undefined);
  assert.equal(window[`NativeStorageSet${posted.at(-1).id}`], undefined);
});

test('concurrent calls of one method are matched by id', async () => {
  const first = bridge.storageGet('a');
  const firstId = posted.at(-1).id;
  const second = bridge.storageGet('b');
  const secondId = posted.at(-1).id;
  assert.notEqual(firstId, secondId);
  window[`NativeStorageGet${secondId}`]('B');
  window[`NativeStorageGet${firstId}`]('A');
  assert.deepEqual(await Promise.all([first, second]), ['A', 'B']);
});

test('an unanswered call rejects after its time-out and a missing shell fails at once', async () => {
  await assert.rejects(bridge.call('NativeNoSuch', {}, { timeoutMs: 5 }), /not answered/);
  const shell = window.merolin;
  delete window.merolin;
  await assert.rejects(bridge.getVersion(), /not running inside the shell/);
  window.merolin = shell;
});

test('events reach every subscriber, JSON events parsed, until unsubscribed', () => {
  const seen = [];
  const stop = bridge.on('DeepLinkActivated', (link) => seen.push(link));
  bridge.on('NativeMouthType', (shapes) => seen.push(shapes));
  window.DeepLinkActivated('quorvel:x%20y"');
  window.NativeMouthType('[{"name":"A","weight":0.5}]');
  stop();
  window.DeepLinkActivated('ignored');
  assert.deepEqual(seen, ['quorvel:x%20y"', [{ name: 'A', weight: 0.5 }]]);
});

// Every method the shell's handler registry serves.
const registry = [
  'NativeCanOneClickLogin', 'NativeFaceTalkStart', 'NativeGetClipBoard', 'NativeGetDeviceId',
  'NativeGetIDFA', 'NativeGetVersion', 'NativeIsInstallWeChat', 'NativeOneClickLogin',
  'NativeOpenPermission', 'NativeOpenURL', 'NativePermission', 'NativePlayAudio',
  'NativePlayAudioCache', 'NativePlayAudioCancel', 'NativeRecordAsrCancel',
  'NativeRecordAsrCreate', 'NativeSetConfig', 'NativeSetEnv', 'NativeShare',
  'NativeSimpleRecordStart', 'NativeSimpleRecordStop', 'NativeStorageClear',
  'NativeStorageGet', 'NativeStorageRemove', 'NativeStorageSet', 'NativeTalkTts',
  'NativeTalkTtsCancel', 'NativeWeChatLogin', 'NativeWeChatShare',
];
const functionOf = (method) => method[6].toLowerCase() + method.slice(7);

// The shell's answer scripts, written as the shell writes them.
const quoted = (text) => text.replace(/[\\"\r\n\u2028\u2029]/g, (c) =>
  ({ '\r': '\\r', '\n': '\\n', '\u2028': '\\u2028', '\u2029': '\\u2029' })[c] ?? `\\${c}`);
const shell = {
  record: (value) => (f) => `${f}(${JSON.stringify(JSON.stringify(value))})`,
  text: (value) => (f) => `${f}("${quoted(value)}")`,
  emptyText: () => (f) => `${f}('')`,
  boolean: (value) => (f) => `${f}(${value})`,
  acknowledgement: () => (f) => `if(${f})${f}()`,
};

// [function, arguments, method, fields posted, answer script or null, decoded answer]
const awkward = 'quote " backslash \\ line\nbreak \u2028 é 漢字';
const cases = [
  ['storageGet', ['k"1'], 'NativeStorageGet', { key: 'k"1' }, shell.text(awkward), awkward],
  ['storageSet', ['k', awkward], 'NativeStorageSet', { key: 'k', value: awkward },
   shell.acknowledgement(), undefined],
  ['storageRemove', ['k'], 'NativeStorageRemove', { key: 'k' }, null],
  ['storageClear', [], 'NativeStorageClear', {}, null],
  ['getVersion', [], 'NativeGetVersion', {}, shell.text('2.3.1'), '2.3.1'],
  ['getDeviceId', [], 'NativeGetDeviceId', {}, shell.text('dev-1'), 'dev-1'],
  ['getIDFA', [], 'NativeGetIDFA', {}, shell.text('oaid-1'), 'oaid-1'],
  ['getIDFA', [], 'NativeGetIDFA', {}, shell.emptyText(), ''],
  ['getClipBoard', [], 'NativeGetClipBoard', {}, shell.record({ text: awkward }),
   { text: awkward }],
  ['openURL', ['https://example.org/?a=1'], 'NativeOpenURL', { url: 'https://example.org/?a=1' },
   null],
  ['playAudio', [{ url: 'https://a.example/x.mp3', cache: true }], 'NativePlayAudio',
   { url: 'https://a.example/x.mp3', cache: true }, shell.record({ code: 200 }), { code: 200 }],
  ['playAudioCache', ['https://a.example/y.ogg'], 'NativePlayAudioCache',
   { url: 'https://a.example/y.ogg' }, shell.record({ code: 200 }), { code: 200 }],
  ['playAudioCancel', [], 'NativePlayAudioCancel', {}, null],
  ['faceTalkStart', [], 'NativeFaceTalkStart', {}, null],
  ['setConfig',
   [{ asr: { appid: 'a', secretId: markers.kAsrSecretId, secretKey: markers.kAsrSecretKey,
             delayTime: 800 },
      tts: { appid: 't', Authorization: `Bearer ${markers.kTtsToken}` } }],
   'NativeSetConfig',
   { asr: { appid: 'a', secretId: markers.kAsrSecretId, secretKey: markers.kAsrSecretKey,
            delayTime: 800 },
     tts: { appid: 't', Authorization: `Bearer ${markers.kTtsToken}` } }, null],
  ['talkTts',
   [{ text: awkward, isOpenMouthType: true, voiceType: 'v1', speedRatio: 1.2, pitchRatio: 0.9 }],
   'NativeTalkTts',
   { text: awkward, isOpenMouthType: true, voiceType: 'v1', speedRatio: 1.2, pitchRatio: 0.9 },
   shell.record({ code: 200, url: 'https://o.example/t.wav' }),
   { code: 200, url: 'https://o.example/t.wav' }],
  ['talkTtsCancel', [], 'NativeTalkTtsCancel', {}, null],
  ['recordAsrCreate', [{ maxDuration: 10, vadTime: 0.8, realTimeGet: 1 }],
   'NativeRecordAsrCreate', { maxDuration: 10, vadTime: 0.8, realTimeGet: 1 },
   shell.record({ code: 200, url: 'u', text: awkward }), { code: 200, url: 'u', text: awkward }],
  ['recordAsrCancel', [], 'NativeRecordAsrCancel', {}, null],
  ['simpleRecordStart', [], 'NativeSimpleRecordStart', {}, shell.record({ code: 204 }),
   { code: 204 }],
  ['simpleRecordStop', [true], 'NativeSimpleRecordStop', { isCancel: true },
   shell.record({ code: 204, url: '' }), { code: 204, url: '' }],
  ['isInstallWeChat', [], 'NativeIsInstallWeChat', {}, shell.boolean(false), false],
  ['weChatLogin', [], 'NativeWeChatLogin', {},
   shell.record({ code: 203, token: null, error: '未安装微信.' }),
   { code: 203, token: null, error: '未安装微信.' }],
  ['weChatShare',
   [{ url: 'https://w.example', userName: 'gh_1', path: 'p?x=1', withShareTicket: true, type: 2,
      title: 'T', desc: 'D', resPath: '' }],
   'NativeWeChatShare',
   { url: 'https://w.example', userName: 'gh_1', path: 'p?x=1', withShareTicket: true, type: 2,
     title: 'T', desc: 'D', resPath: '' },
   shell.record({ code: 200, error: null }), { code: 200, error: null }],
  ['canOneClickLogin', [], 'NativeCanOneClickLogin', {}, shell.boolean(true), true],
  ['oneClickLogin', [{ backUrl: '/home', goUrl: '/course' }], 'NativeOneClickLogin',
   { backUrl: '/home', goUrl: '/course' },
   shell.record({ code: 200, token: markers.kOneClickToken, error: null }),
   { code: 200, token: markers.kOneClickToken, error: null }],
  ['share', ['https://q.example/qr.png'], 'NativeShare', { qrcodeUrl: 'https://q.example/qr.png' },
   shell.boolean(true), true],
  ['permission', ['microphone'], 'NativePermission', { type: 'microphone' }, shell.boolean(true),
   true],
  ['permission', ['push'], 'NativePermission', { type: 'push' }, shell.boolean(false), false],
  ['openPermission', ['push'], 'NativeOpenPermission', { type: 'push' }, null],
  ['setEnv', ['qa'], 'NativeSetEnv', { env: 'qa' }, null],
];

test('every method posts its name and fields and decodes its answer form', async (t) => {
  for (const [name, args, method, fields, script, expected] of cases) {
    await t.test(`${name} → ${method}`, async () => {
      const before = posted.length;
      const result = bridge[name](...args);
      assert.equal(posted.length, before + 1);
      const { id, ...rest } = posted.at(-1);
      assert.ok(Number.isInteger(id));
      assert.deepEqual(rest, { ...fields, method });
      if (script === null) {
        assert.equal(result, undefined);
        assert.equal(window[method + id], undefined, 'nothing waits for an answer');
        return;
      }
      new Function(script(`window.${method}${id}`))();
      assert.deepEqual(await result, expected);
      assert.equal(window[method + id], undefined, 'the answer callback is gone');
    });
  }
});

test('every registered method has its function, and no function names another method', () => {
  for (const method of registry) {
    assert.equal(typeof bridge[functionOf(method)], 'function', method);
  }
  assert.deepEqual(new Set(cases.map(([, , method]) => method)), new Set(registry));
  const named = new Set(registry.map(functionOf));
  const extra = Object.keys(bridge)
    .filter((key) => typeof bridge[key] === 'function' && !['call', 'send', 'on'].includes(key))
    .filter((key) => !named.has(key));
  assert.deepEqual(extra, []);
});

test('a request record posts only its declared fields, and answered calls honour timeoutMs',
  async () => {
    const pending = bridge.talkTts({ text: 'hi', speed: 2 });
    const { id, ...rest } = posted.at(-1);
    assert.deepEqual(rest, { text: 'hi', method: 'NativeTalkTts' });
    window[`NativeTalkTts${id}`](JSON.stringify({ code: 203, url: '' }));
    assert.deepEqual(await pending, { code: 203, url: '' });

    // The options come after the request, wherever its fields are taken from.
    const unanswered = [
      () => bridge.getVersion({ timeoutMs: 5 }),
      () => bridge.storageGet('k', { timeoutMs: 5 }),
      () => bridge.storageSet('k', 'v', { timeoutMs: 5 }),
      () => bridge.simpleRecordStop(false, { timeoutMs: 5 }),
      () => bridge.oneClickLogin({ backUrl: '/b', goUrl: '/g' }, { timeoutMs: 5 }),
    ];
    for (const start of unanswered) {
      const before = posted.length;
      const promise = start();
      const { method, id: callId } = posted[before];
      await assert.rejects(promise, /not answered in 5 ms/, method);
      assert.equal(window[method + callId], undefined);
    }
  });

// [event, script the shell evaluates, arguments the listener receives]
const shapes = '[{"phoneme":"A","index":6,"maxWeight":1.0,"weight":0.4,"weightVelocity":0.0},' +
  '{"phoneme":"I","index":7,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"U","index":8,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"E","index":9,"maxWeight":1.0,"weight":0.1,"weightVelocity":0.01},' +
  '{"phoneme":"O","index":10,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"N","index":-1,"maxWeight":1.0,"weight":1.0,"weightVelocity":0.0}]';
const guarded = (event, args) => `if(window.${event})window.${event}(${args})`;
const eventCases = [
  ['NativePause', guarded('NativePause', ''), []],
  ['NativeResume', guarded('NativeResume', ''), []],
  ['NativePushTokenUpdate',
   guarded('NativePushTokenUpdate', `"${markers.kPushToken}\\"en",2,2,false`),
   [`${markers.kPushToken}"en`, 2, 2, false]],
  ['NativePushNavigator', guarded('NativePushNavigator', '"%7B%22a%22%3A1%7D+b"'),
   ['%7B%22a%22%3A1%7D+b']],
  ['DeepLinkActivated', guarded('DeepLinkActivated', `"${quoted('quorvel:a%20"b"\n')}"`),
   ['quorvel:a%20"b"\n']],
  ['NativeRoutePush', guarded('NativeRoutePush', '"/login?url=/course?x=1&backUrl=/home"'),
   ['/login?url=/course?x=1&backUrl=/home']],
  ['NativeRouteReplace', guarded('NativeRouteReplace', '"/home"'), ['/home']],
  ['NativeMouthType', guarded('NativeMouthType', JSON.stringify(shapes)), [JSON.parse(shapes)]],
  ['NativeMouthType', guarded('NativeMouthType', '"[]"'), [[]]],
  ['NativeRecordAsrContent',
   guarded('NativeRecordAsrContent', JSON.stringify(JSON.stringify({ id: 9, text: awkward }))),
   [{ id: 9, text: awkward }]],
];

test('every event the shell sends reaches its listener decoded', async (t) => {
  assert.deepEqual(new Set(bridge.events), new Set(eventCases.map(([event]) => event)));
  for (const [event, script, expected] of eventCases) {
    await t.test(event, () => {
      const seen = [];
      const stop = bridge.on(event, (...args) => seen.push(args));
      new Function(script)();
      stop();
      assert.deepEqual(seen, [expected]);
    });
  }
});
