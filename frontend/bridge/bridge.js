// The page's side of the shell's message bridge. A request is a JSON object
// naming its `method` and carrying a call `id`; the shell answers by calling
// window[method + id] with the answer, and sends events by calling
// window[eventName]. Nothing here depends on anything but the shell's
// `window.merolin.call(text)`; in a plain browser a page may put a table of
// JavaScript handlers in the shell's place (`useMock`).

let nextId = 1;
// What answers in the shell's place (`useMock`), or null.
let mock = null;

const inShell = () => typeof window.merolin?.call === 'function';

// `answer` is the form the caller decodes, or 'sent' when nothing waits.
function post(text, answer = 'sent') {
  if (inShell()) {
    window.merolin.call(text);
  } else if (mock) {
    mock.dispatch(text, answer);
  } else {
    throw new Error('not running inside the shell: window.merolin.call is missing');
  }
}

// How each answer form reaches the page.
const decoders = {
  record: (value) => JSON.parse(value),
  text: (value) => value,
  boolean: (value) => value === true,
  none: () => undefined,
};

/**
 * Sends `method` with `fields` and resolves with the decoded answer.
 * `answer` is "record", "text", "boolean" or "none" (an acknowledgement).
 * With `timeoutMs`, a call the shell never answers (an unknown method, say)
 * rejects instead of waiting for ever.
 */
export function call(method, fields = {}, { answer = 'record', timeoutMs } = {}) {
  const id = nextId++;
  const name = method + id;
  return new Promise((resolve, reject) => {
    let timer;
    window[name] = (value) => {
      delete window[name];
      clearTimeout(timer);
      try {
        resolve(decoders[answer](value));
      } catch (error) {
        reject(error);
      }
    };
    if (timeoutMs !== undefined) {
      timer = setTimeout(() => {
        delete window[name];
        reject(new Error(`${method} (call ${id}) was not answered in ${timeoutMs} ms`));
      }, timeoutMs);
    }
    try {
      post(JSON.stringify({ ...fields, method, id }), answer);
    } catch (error) {
      delete window[name];
      clearTimeout(timer);
      reject(error);
    }
  });
}

/** Sends `method` with `fields` for a method that answers nothing. */
export function send(method, fields = {}) {
  post(JSON.stringify({ ...fields, method, id: nextId++ }));
}

// Every event the shell sends to the page unasked.
export const events = Object.freeze([
  'NativePause', 'NativeResume', 'NativePushTokenUpdate', 'NativePushNavigator',
  'DeepLinkActivated', 'NativeRoutePush', 'NativeRouteReplace', 'NativeMouthType',
  'NativeRecordAsrContent',
]);
// Events whose argument is a JSON text written as a string.
const jsonEvents = new Set(['NativeMouthType', 'NativeRecordAsrContent']);
const listeners = new Map();

// The value forms the shell writes into its answer scripts, the inverse of
// `decoders`: a record arrives as JSON text, an acknowledgement bare.
const encoders = {
  record: (value) => [JSON.stringify(value)],
  text: (value) => [String(value)],
  boolean: (value) => [value === true],
  none: () => [],
};

// Sends `event` as the shell does: to window[event] if the page listens,
// a JSON event's values written as JSON text.
function emit(event, ...values) {
  const args = jsonEvents.has(event) ? values.map((v) => JSON.stringify(v)) : values;
  if (typeof window[event] === 'function') window[event](...args);
}

/**
 * Answers the bridge from `handlers` while there is no shell, so the page
 * runs in a plain browser: `handlers[method](fields, { method, id, emit })`
 * returns the answer (or its promise) as the page receives it, and `emit`
 * sends an event the way the shell does. The answer reaches the page
 * through window[method + id] in the shell's value form, never before the
 * call has returned; a method missing from the table is not answered, like
 * one the shell does not know, and a handler that throws or never settles
 * leaves the call unanswered too. Without `handlers`, `defaultMock()`.
 *
 * Inside the shell this does nothing and returns null: the shell answers.
 * Otherwise it returns `{ emit, stop }`; `stop` puts the missing shell back.
 */
export function useMock(handlers = defaultMock()) {
  if (inShell()) return null;
  const current = {
    dispatch(text, answer) {
      const { method, id, ...fields } = JSON.parse(text);
      if (!Object.hasOwn(handlers, method)) return;
      setTimeout(async () => {
        let value;
        try {
          value = await handlers[method](fields, { method, id, emit });
        } catch (error) {
          console.error(`the mock's ${method} failed:`, error);
          return;
        }
        const callback = window[method + id];
        if (answer !== 'sent' && typeof callback === 'function') {
          callback(...encoders[answer](value));
        }
      }, 0);
    },
  };
  mock = current;
  return {
    emit,
    stop: () => {
      if (mock === current) mock = null;
    },
  };
}

/**
 * Handlers for `useMock` with what a page needs first: storage kept in
 * memory, the version, the device id and a clipboard read once, as the
 * shell reads it. `state` holds them and may be changed at any time (the
 * shell has no method that writes the clipboard: set `state.clipboard`).
 */
export function defaultMock(state = {}) {
  state.storage ??= new Map();
  state.version ??= '0.0.0-mock';
  state.deviceId ??= 'mock-device';
  state.clipboard ??= '';
  return {
    NativeStorageGet: ({ key = '' }) => state.storage.get(key) ?? '',
    NativeStorageSet: ({ key = '', value = '' }) => {
      state.storage.set(key, value);
    },
    NativeStorageRemove: ({ key = '' }) => {
      state.storage.delete(key);
    },
    NativeStorageClear: () => state.storage.clear(),
    NativeGetVersion: () => state.version,
    NativeGetDeviceId: () => state.deviceId,
    NativeGetClipBoard: () => {
      const text = state.clipboard;
      state.clipboard = '';
      return { text };
    },
  };
}

/**
 * Calls `listener` with the event's arguments each time the shell sends
 * `event` (one of `events`). Returns a function that ends the subscription.
 */
export function on(event, listener) {
  if (!listeners.has(event)) {
    listeners.set(event, new Set());
    window[event] = (...args) => {
      const values = jsonEvents.has(event) ? args.map((a) => JSON.parse(a)) : args;
      for (const each of [...listeners.get(event)]) each(...values);
    };
  }
  listeners.get(event).add(listener);
  return () => listeners.get(event).delete(listener);
}

// One function per bridge method. `answer` is the method's answer form, or
// 'sent' for a method the shell never answers. A request of one field takes
// its value as the argument; a longer one takes the request record, of which
// only the declared fields are posted (the shell gives omitted fields their
// defaults). Answered methods take a trailing `{ timeoutMs }`.
function method(name, answer, fields = [], { positional = fields.length <= 1 } = {}) {
  return (...args) => {
    const given = positional ? args : fields.map((field) => args[0]?.[field]);
    const request = Object.fromEntries(fields.map((field, i) => [field, given[i]]));
    if (answer === 'sent') return send(name, request);
    const { timeoutMs } = args[positional ? fields.length : 1] ?? {};
    return call(name, request, { answer, timeoutMs });
  };
}

/** Device and storage. `getIDFA` resolves with '' when no identifier is to be had. */
export const storageGet = method('NativeStorageGet', 'text', ['key']);
export const storageSet = method('NativeStorageSet', 'none', ['key', 'value'], { positional: true });
export const storageRemove = method('NativeStorageRemove', 'sent', ['key']);
export const storageClear = method('NativeStorageClear', 'sent');
export const getVersion = method('NativeGetVersion', 'text');
export const getDeviceId = method('NativeGetDeviceId', 'text');
export const getIDFA = method('NativeGetIDFA', 'text');
export const getClipBoard = method('NativeGetClipBoard', 'record');
export const openURL = method('NativeOpenURL', 'sent', ['url']);

/**
 * Audio playback. `playAudio` resolves when the file has played to its end
 * (or was refused or cancelled); `faceTalkStart` resumes the audio output
 * before a talking-face sequence.
 */
export const playAudio = method('NativePlayAudio', 'record', ['url', 'cache']);
export const playAudioCache = method('NativePlayAudioCache', 'record', ['url']);
export const playAudioCancel = method('NativePlayAudioCancel', 'sent');
export const faceTalkStart = method('NativeFaceTalkStart', 'sent');

/**
 * Speech. `talkTts` resolves after the speech has played and its audio was
 * uploaded, sending NativeMouthType meanwhile when `isOpenMouthType` is set;
 * `recordAsrCreate` resolves with the recognized text and the uploaded
 * audio, sending NativeRecordAsrContent meanwhile when `realTimeGet` is 1.
 * Both need the credentials of `setConfig` first.
 */
export const setConfig = method('NativeSetConfig', 'sent', ['asr', 'tts']);
export const talkTts = method('NativeTalkTts', 'record',
  ['text', 'isOpenMouthType', 'voiceType', 'speedRatio', 'pitchRatio']);
export const talkTtsCancel = method('NativeTalkTtsCancel', 'sent');
export const recordAsrCreate = method('NativeRecordAsrCreate', 'record',
  ['maxDuration', 'vadTime', 'realTimeGet']);
export const recordAsrCancel = method('NativeRecordAsrCancel', 'sent');

/** Plain recording; stopping uploads the audio unless `isCancel`. */
export const simpleRecordStart = method('NativeSimpleRecordStart', 'record');
export const simpleRecordStop = method('NativeSimpleRecordStop', 'record', ['isCancel']);

/**
 * Account and sharing. `oneClickLogin` is not answered when the user picks
 * another way in: the shell sends NativeRoutePush or NativeRouteReplace
 * instead. `share` resolves true only when the user completed the share.
 */
export const isInstallWeChat = method('NativeIsInstallWeChat', 'boolean');
export const weChatLogin = method('NativeWeChatLogin', 'record');
export const weChatShare = method('NativeWeChatShare', 'record',
  ['url', 'userName', 'path', 'withShareTicket', 'type', 'title', 'desc', 'resPath']);
export const canOneClickLogin = method('NativeCanOneClickLogin', 'boolean');
export const oneClickLogin = method('NativeOneClickLogin', 'record', ['backUrl', 'goUrl']);
export const share = method('NativeShare', 'boolean', ['qrcodeUrl']);

/**
 * Permissions ('microphone' or 'push'; any other type is never answered)
 * and the environment switch, after which the app closes.
 */
export const permission = method('NativePermission', 'boolean', ['type']);
export const openPermission = method('NativeOpenPermission', 'sent', ['type']);
export const setEnv = method('NativeSetEnv', 'sent', ['env']);
