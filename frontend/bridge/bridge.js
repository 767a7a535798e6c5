// The page's side of the shell's message bridge. A request is a JSON object
// naming its `method` and carrying a call `id`; the shell answers by calling
// window[method + id] with the answer, and sends events by calling
// window[eventName]. Nothing here depends on anything but the shell's
// `window.merolin.call(text)`.

let nextId = 1;

function post(text) {
  if (!window.merolin || typeof window.merolin.call !== 'function') {
    throw new Error('not running inside the shell: window.merolin.call is missing');
  }
  window.merolin.call(text);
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
      post(JSON.stringify({ ...fields, method, id }));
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

// Events whose argument is a JSON text written as a string.
const jsonEvents = new Set(['NativeMouthType', 'NativeRecordAsrContent']);
const listeners = new Map();

/**
 * Calls `listener` with the event's arguments each time the shell sends
 * `event` (NativePause, NativeResume, NativePushTokenUpdate,
 * NativePushNavigator, DeepLinkActivated, NativeRoutePush,
 * NativeRouteReplace, NativeMouthType, NativeRecordAsrContent). Returns a
 * function that ends the subscription.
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

export const storageGet = (key) => call('NativeStorageGet', { key }, { answer: 'text' });
export const storageSet = (key, value) =>
  call('NativeStorageSet', { key, value }, { answer: 'none' });
export const storageRemove = (key) => send('NativeStorageRemove', { key });
export const storageClear = () => send('NativeStorageClear');
export const getVersion = () => call('NativeGetVersion', {}, { answer: 'text' });
export const getDeviceId = () => call('NativeGetDeviceId', {}, { answer: 'text' });
export const getClipBoard = () => call('NativeGetClipBoard');
export const openURL = (url) => send('NativeOpenURL', { url });
