// The page side of the bridge against the two back-ends a page meets: a
// stand-in shell that answers the way the shell's answer scripts are
// written, and the mock a page uses in a plain browser.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { markers } from './secret_markers.mjs';

globalThis.window = globalThis;
const bridge = await import('../../frontend/bridge/bridge.js');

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

// An answer: the value a mock handler gives, and the script the shell
// evaluates for it, written as the shell writes it.
const quoted = (text) => text.replace(/[\\"\r\n\u2028\u2029]/g, (c) =>
  ({ '\r': '\\r', '\n': '\\n', '\u2028': '\\u2028', '\u2029': '\\u2029' })[c] ?? `\\${c}`);
const answers = {
  record: (value) => ({ value, script: (f) => `${f}(${JSON.stringify(JSON.stringify(value))})` }),
  text: (value) => ({ value, script: (f) => `${f}("${quoted(value)}")` }),
  emptyText: () => ({ value: '', script: (f) => `${f}('')` }),
  boolean: (value) => ({ value, script: (f) => `${f}(${value})` }),
  acknowledgement: () => ({ value: undefined, script: (f) => `if(${f})${f}()` }),
};

// Every request as the back-end received it ({ ...fields, method, id }),
// and the mock's answers still to be given, by call id.
const posted = [];
const pending = new Map();
// The mock serves every registered method: each handler records its request
// and answers when the test gives the answer.
const recording = Object.fromEntries(registry.map((method) => [method, (fields, { id }) => {
  posted.push({ ...fields, method, id });
  return new Promise((resolve) => pending.set(id, resolve));
}]));
// The mock hears a request only after the call has returned.
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

const backends = [
  {
    name: 'the shell',
    install: () => { window.merolin = { call: (text) => posted.push(JSON.parse(text)) }; },
    uninstall: () => { delete window.merolin; },
    answer: ({ method, id }, { script }) => new Function(script(`window.${method}${id}`))(),
    event: (event, script) => new Function(script)(),
  },
  {
    name: 'the mock',
    install() { this.mock = bridge.useMock(recording); },
    uninstall() { this.mock.stop(); },
    answer: ({ id }, { value }) => pending.get(id)(value),
    event(event, script, values) { this.mock.emit(event, ...values); },
  },
];

const guarded = (event, args) => `if(window.${event})window.${event}(${args})`;

// [function, arguments, method, fields posted, answer or null, decoded answer]
const awkward = 'quote " backslash \\ line\nbreak \u2028 é 漢字';
const cases = [
  ['storageGet', ['k"1'], 'NativeStorageGet', { key: 'k"1' }, answers.text(awkward), awkward],
  ['storageSet', ['k', awkward], 'NativeStorageSet', { key: 'k', value: awkward },
   answers.acknowledgement(), undefined],
  ['storageRemove', ['k'], 'NativeStorageRemove', { key: 'k' }, null],
  ['storageClear', [], 'NativeStorageClear', {}, null],
  ['getVersion', [], 'NativeGetVersion', {}, answers.text('2.3.1'), '2.3.1'],
  ['getDeviceId', [], 'NativeGetDeviceId', {}, answers.text('dev-1'), 'dev-1'],
  ['getIDFA', [], 'NativeGetIDFA', {}, answers.text('oaid-1'), 'oaid-1'],
  ['getIDFA', [], 'NativeGetIDFA', {}, answers.emptyText(), ''],
  ['getClipBoard', [], 'NativeGetClipBoard', {}, answers.record({ text: awkward }),
   { text: awkward }],
  ['openURL', ['https://example.org/?a=1'], 'NativeOpenURL', { url: 'https://example.org/?a=1' },
   null],
  ['playAudio', [{ url: 'https://a.example/x.mp3', cache: true }], 'NativePlayAudio',
   { url: 'https://a.example/x.mp3', cache: true }, answers.record({ code: 200 }), { code: 200 }],
  ['playAudioCache', ['https://a.example/y.ogg'], 'NativePlayAudioCache',
   { url: 'https://a.example/y.ogg' }, answers.record({ code: 200 }), { code: 200 }],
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
   answers.record({ code: 200, url: 'https://o.example/t.wav' }),
   { code: 200, url: 'https://o.example/t.wav' }],
  ['talkTtsCancel', [], 'NativeTalkTtsCancel', {}, null],
  ['recordAsrCreate', [{ maxDuration: 10, vadTime: 0.8, realTimeGet: 1 }],
   'NativeRecordAsrCreate', { maxDuration: 10, vadTime: 0.8, realTimeGet: 1 },
   answers.record({ code: 200, url: 'u', text: awkward }), { code: 200, url: 'u', text: awkward }],
  ['recordAsrCancel', [], 'NativeRecordAsrCancel', {}, null],
  ['simpleRecordStart', [], 'NativeSimpleRecordStart', {}, answers.record({ code: 204 }),
   { code: 204 }],
  ['simpleRecordStop', [true], 'NativeSimpleRecordStop', { isCancel: true },
   answers.record({ code: 204, url: '' }), { code: 204, url: '' }],
  ['isInstallWeChat', [], 'NativeIsInstallWeChat', {}, answers.boolean(false), false],
  ['weChatLogin', [], 'NativeWeChatLogin', {},
   answers.record({ code: 203, token: null, error: '未安装微信.' }),
   { code: 203, token: null, error: '未安装微信.' }],
  ['weChatShare',
   [{ url: 'https://w.example', userName: 'gh_1', path: 'p?x=1', withShareTicket: true, type: 2,
      title: 'T', desc: 'D', resPath: '' }],
   'NativeWeChatShare',
   { url: 'https://w.example', userName: 'gh_1', path: 'p?x=1', withShareTicket: true, type: 2,
     title: 'T', desc: 'D', resPath: '' },
   answers.record({ code: 200, error: null }), { code: 200, error: null }],
  ['canOneClickLogin', [], 'NativeCanOneClickLogin', {}, answers.boolean(true), true],
  ['oneClickLogin', [{ backUrl: '/home', goUrl: '/course' }], 'NativeOneClickLogin',
   { backUrl: '/home', goUrl: '/course' },
   answers.record({ code: 200, token: markers.kOneClickToken, error: null }),
   { code: 200, token: markers.kOneClickToken, error: null }],
  ['share', ['https://q.example/qr.png'], 'NativeShare', { qrcodeUrl: 'https://q.example/qr.png' },
   answers.boolean(true), true],
  ['permission', ['microphone'], 'NativePermission', { type: 'microphone' }, answers.boolean(true),
   true],
  ['permission', ['push'], 'NativePermission', { type: 'push' }, answers.boolean(false), false],
  ['openPermission', ['push'], 'NativeOpenPermission', { type: 'push' }, null],
  ['setEnv', ['qa'], 'NativeSetEnv', { env: 'qa' }, null],
];

// [event, script the shell evaluates, arguments the listener receives (what the mock emits)]
const shapes = '[{"phoneme":"A","index":6,"maxWeight":1.0,"weight":0.4,"weightVelocity":0.0},' +
  '{"phoneme":"I","index":7,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"U","index":8,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"E","index":9,"maxWeight":1.0,"weight":0.1,"weightVelocity":0.01},' +
  '{"phoneme":"O","index":10,"maxWeight":1.0,"weight":0.0,"weightVelocity":0.0},' +
  '{"phoneme":"N","index":-1,"maxWeight":1.0,"weight":1.0,"weightVelocity":0.0}]';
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

for (const backend of backends) {
  describe(`against ${backend.name}`, () => {
    before(() => backend.install());
    after(() => backend.uninstall());
    // The back-end's view of the last call made.
    const last = async () => {
      await tick();
      return posted.at(-1);
    };

    test('each call gets its own id and its answer decoded by form', async () => {
      const version = bridge.getVersion();
      backend.answer(await last(), answers.text('1.2 "beta"\n'));
      assert.equal(await version, '1.2 "beta"\n');

      const clip = bridge.getClipBoard();
      backend.answer(await last(), answers.record({ text: 'hi' }));
      assert.deepEqual(await clip, { text: 'hi' });

      const stored = bridge.storageSet('k', 'v');
      const request = await last();
      assert.deepEqual(request, { key: 'k', value: 'v', method: 'NativeStorageSet', id: request.id });
      backend.answer(request, answers.acknowledgement());
      assert.equal(await stored, undefined);
      assert.equal(window[`NativeStorageSet${request.id}`], undefined);
    });

    test('concurrent calls of one method are matched by id', async () => {
      const first = bridge.storageGet('a');
      const firstRequest = await last();
      const second = bridge.storageGet('b');
      const secondRequest = await last();
      assert.notEqual(firstRequest.id, secondRequest.id);
      backend.answer(secondRequest, answers.text('B'));
      backend.answer(firstRequest, answers.text('A'));
      assert.deepEqual(await Promise.all([first, second]), ['A', 'B']);
    });

    test('an unanswered call rejects after its time-out and a missing back-end fails at once',
      async () => {
        await assert.rejects(bridge.call('NativeNoSuch', {}, { timeoutMs: 5 }), /not answered/);
        backend.uninstall();
        try {
          await assert.rejects(bridge.getVersion(), /not running inside the shell/);
        } finally {
          backend.install();
        }
      });

    test('events reach every subscriber, JSON events parsed, until unsubscribed', () => {
      const seen = [];
      const stop = bridge.on('DeepLinkActivated', (link) => seen.push(link));
      const stopShapes = bridge.on('NativeMouthType', (shapes) => seen.push(shapes));
      backend.event('DeepLinkActivated', guarded('DeepLinkActivated', '"quorvel:x%20y\\""'),
        ['quorvel:x%20y"']);
      backend.event('NativeMouthType',
        guarded('NativeMouthType', JSON.stringify('[{"name":"A","weight":0.5}]')),
        [[{ name: 'A', weight: 0.5 }]]);
      stop();
      stopShapes();
      backend.event('DeepLinkActivated', guarded('DeepLinkActivated', '"ignored"'), ['ignored']);
      assert.deepEqual(seen, ['quorvel:x%20y"', [{ name: 'A', weight: 0.5 }]]);
    });

    test('every method posts its name and fields and decodes its answer form', async (t) => {
      for (const [name, args, method, fields, answer, expected] of cases) {
        await t.test(`${name} → ${method}`, async () => {
          const before = posted.length;
          const result = bridge[name](...args);
          const request = await last();
          assert.equal(posted.length, before + 1);
          const { id, ...rest } = request;
          assert.ok(Number.isInteger(id));
          assert.deepEqual(rest, { ...fields, method });
          if (answer === null) {
            assert.equal(result, undefined);
            assert.equal(window[method + id], undefined, 'nothing waits for an answer');
            return;
          }
          backend.answer(request, answer);
          assert.deepEqual(await result, expected);
          assert.equal(window[method + id], undefined, 'the answer callback is gone');
        });
      }
    });

    test('a request record posts only its declared fields, and answered calls honour timeoutMs',
      async () => {
        const talk = bridge.talkTts({ text: 'hi', speed: 2 });
        const request = await last();
        const { id, ...rest } = request;
        assert.deepEqual(rest, { text: 'hi', method: 'NativeTalkTts' });
        backend.answer(request, answers.record({ code: 203, url: '' }));
        assert.deepEqual(await talk, { code: 203, url: '' });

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
          await assert.rejects(promise, /not answered in 5 ms/);
          const { method, id: callId } = posted[before];
          assert.equal(window[method + callId], undefined, method);
        }
      });

    test('every event the shell sends reaches its listener decoded', async (t) => {
      assert.deepEqual(new Set(bridge.events), new Set(eventCases.map(([event]) => event)));
      for (const [event, script, expected] of eventCases) {
        await t.test(event, () => {
          const seen = [];
          const stop = bridge.on(event, (...args) => seen.push(args));
          backend.event(event, script, expected);
          stop();
          assert.deepEqual(seen, [expected]);
        });
      }
    });
  });
}

test('every registered method has its function, and no function names another method', () => {
  for (const method of registry) {
    assert.equal(typeof bridge[functionOf(method)], 'function', method);
  }
  assert.deepEqual(new Set(cases.map(([, , method]) => method)), new Set(registry));
  const named = new Set(registry.map(functionOf));
  const own = ['call', 'send', 'on', 'useMock', 'defaultMock'];
  const extra = Object.keys(bridge)
    .filter((key) => typeof bridge[key] === 'function' && !own.includes(key))
    .filter((key) => !named.has(key));
  assert.deepEqual(extra, []);
});

describe('the mock', () => {
  test('answers only after the call has returned, in the shell\'s forms, only what it serves, and '
    + 'never in the shell\'s place', async () => {
    // Each handler records what reaches the page's answer callback.
    const heard = [];
    const delivered = [];
    const spying = (value) => (fields, { method, id }) => {
      heard.push(fields);
      const callback = window[method + id];
      window[method + id] = (...args) => {
        delivered.push(args);
        callback(...args);
      };
      return value;
    };
    const mock = bridge.useMock({
      NativeGetClipBoard: spying({ text: 'x"' }),
      NativeGetVersion: spying(2),
      NativePermission: spying(true),
      NativeCanOneClickLogin: spying('yes'),
      NativeStorageSet: spying('ignored'),
      NativeGetDeviceId: () => {
        throw new Error('broken');
      },
    });
    const reported = [];
    const report = console.error;
    console.error = (...args) => reported.push(args.join(' '));
    try {
      const clip = bridge.getClipBoard();
      assert.deepEqual(heard, [], 'not inside the call');
      assert.deepEqual(await clip, { text: 'x"' });
      assert.deepEqual(await bridge.getVersion(), '2');
      assert.equal(await bridge.permission('push'), true);
      assert.equal(await bridge.canOneClickLogin(), false);
      assert.equal(await bridge.storageSet('k', 'v'), undefined);
      assert.deepEqual(delivered, [['{"text":"x\\""}'], ['2'], [true], [false], []]);
      assert.deepEqual(heard, [{}, {}, { type: 'push' }, {}, { key: 'k', value: 'v' }]);
      await assert.rejects(bridge.getIDFA({ timeoutMs: 5 }), /not answered/, 'not served');
      await assert.rejects(bridge.getDeviceId({ timeoutMs: 5 }), /not answered/, 'thrown');
      assert.match(reported.join('\n'), /NativeGetDeviceId failed.*broken/);
    } finally {
      console.error = report;
      mock.stop();
    }
    await assert.rejects(bridge.getVersion(), /not running inside the shell/, 'stopped');

    const shellHeard = [];
    window.merolin = { call: (text) => shellHeard.push(JSON.parse(text).method) };
    try {
      assert.equal(bridge.useMock(), null);
      bridge.storageClear();
      assert.deepEqual(shellHeard, ['NativeStorageClear']);
    } finally {
      delete window.merolin;
    }
    await assert.rejects(bridge.getVersion(), /not running inside the shell/, 'nothing installed');
  });

  test('a handler sends events as the shell writes them, around its answer', async () => {
    const shapes = [{ phoneme: 'A', weight: 1 }];
    const mock = bridge.useMock({
      NativeTalkTts: async ({ text }, { emit }) => {
        emit('NativeMouthType', shapes);
        emit('NativeMouthType', []);
        emit('NativeNoListener', 1);
        return { code: 200, url: text };
      },
    });
    const received = [];
    const listened = window.NativeMouthType;
    window.NativeMouthType = (...args) => received.push(args);
    try {
      assert.deepEqual(await bridge.talkTts({ text: 'u' }), { code: 200, url: 'u' });
    } finally {
      window.NativeMouthType = listened;
      mock.stop();
    }
    assert.deepEqual(received, [[JSON.stringify(shapes)], ['[]']]);
  });

  test('the default mock keeps storage in memory and answers version, device id and a clipboard '
    + 'read once', async () => {
    const state = { clipboard: 'copied "text"' };
    const mock = bridge.useMock(bridge.defaultMock(state));
    try {
      const awkward = 'quote " line\nbreak 漢字';
      assert.equal(await bridge.storageGet('k'), '');
      assert.equal(await bridge.storageSet('k', awkward), undefined);
      assert.equal(await bridge.storageGet('k'), awkward);
      bridge.storageRemove('k');
      assert.equal(await bridge.storageGet('k'), '');
      await Promise.all([bridge.storageSet('a', '1'), bridge.storageSet('b', '2')]);
      bridge.storageClear();
      assert.deepEqual(await Promise.all([bridge.storageGet('a'), bridge.storageGet('b')]),
        ['', '']);
      assert.deepEqual(await bridge.getClipBoard(), { text: 'copied "text"' });
      assert.deepEqual(await bridge.getClipBoard(), { text: '' });
      state.clipboard = 'again';
      assert.deepEqual(await bridge.getClipBoard(), { text: 'again' });
      await assert.rejects(bridge.permission('push', { timeoutMs: 5 }), /not answered/);
    } finally {
      mock.stop();
    }
    const defaults = bridge.useMock();
    try {
      assert.deepEqual(await Promise.all([bridge.getVersion(), bridge.getDeviceId()]),
        ['0.0.0-mock', 'mock-device']);
    } finally {
      defaults.stop();
    }
  });
});
