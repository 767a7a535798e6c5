// Types of the shell's message bridge as the page sees it.

export type AnswerForm = 'record' | 'text' | 'boolean' | 'none';

export interface CallOptions {
  answer?: AnswerForm;
  /** Reject when the shell has not answered within this time. */
  timeoutMs?: number;
}

/** The trailing argument of every function whose method is answered. */
export interface AnswerOptions {
  /** Reject when the shell has not answered within this time. */
  timeoutMs?: number;
}

export function call<T = unknown>(
  method: string,
  fields?: Record<string, unknown>,
  options?: CallOptions,
): Promise<T>;
export function send(method: string, fields?: Record<string, unknown>): void;

// Request records. Every field may be left out: the shell reads a missing
// field as its default (empty text, 0, false, no object).

export type PermissionType = 'microphone' | 'push';
/** Upper case and surrounding blanks are accepted too. */
export type Environment = 'dev' | 'qa' | 'sim' | 'online';

export interface AsrConfig {
  appid?: string;
  secretId?: string;
  secretKey?: string;
  /** End-of-utterance wait in milliseconds. */
  delayTime?: number;
}

export interface TTSConfig {
  appid?: string;
  /** The synthesis access token. */
  Authorization?: string;
}

export interface NativeSetConfigMethod {
  asr?: AsrConfig;
  tts?: TTSConfig;
}

export interface NativeTalkTtsMethod {
  text?: string;
  /** Play through the lip-sync object and send NativeMouthType while speaking. */
  isOpenMouthType?: boolean;
  voiceType?: string;
  speedRatio?: number;
  pitchRatio?: number;
}

export interface NativeRecordAsrCreateMethod {
  /** Longest recognition, in seconds. */
  maxDuration?: number;
  /** Silence, in seconds, that ends a sentence. */
  vadTime?: number;
  /** 1: send NativeRecordAsrContent with intermediate text. */
  realTimeGet?: 0 | 1;
}

export interface NativePlayAudioMethod {
  url?: string;
  /** Keep the loaded clip for later playbacks. */
  cache?: boolean;
}

export interface NativeWeChatShareMethod {
  url?: string;
  userName?: string;
  path?: string;
  withShareTicket?: boolean;
  /** Mini-program type. */
  type?: number;
  title?: string;
  desc?: string;
  /** Address of the card image; may be empty. */
  resPath?: string;
}

export interface NativeOneClickLoginMethod {
  /** Front-end route to return to. */
  backUrl?: string;
  /** Front-end route to go on to after an ordinary login. */
  goUrl?: string;
}

// Response records. `code` 200 is success; the other codes are each
// handler's own.

export interface NativeGetClipBoardResponse {
  text: string;
}

/** 200 played to the end, 201 audio source busy, 202 no url, 203 not loadable, 204 cancelled, 205 another playback runs. */
export interface NativePlayAudioResponse {
  code: number;
}

/** Always 200, loaded or not. */
export interface NativePlayAudioCacheResponse {
  code: number;
}

/** 200 spoken and uploaded, 201 upload failed, 203 another talk runs, 204 cancelled. */
export interface NativeTalkResponse {
  code: number;
  url: string;
}

/** 200 recognized and uploaded, 202 nothing recognized, 204 cancelled or busy, 205 no microphone permission, 0 failed. */
export interface NativeRecordAsrResponse {
  code: number;
  url: string;
  text: string;
}

export interface NativeRecordAsrContentResponse {
  /** The call id of the NativeRecordAsrCreate request. */
  id: number;
  text: string;
}

/** 200 recording, 204 already recording, 205 no microphone permission, 206 microphone failed. */
export interface NativeSimpleRecordStartResponse {
  code: number;
}

/** 200 uploaded, 203 not recording, 204 discarded, 0 upload failed. */
export interface NativeSimpleRecordStopResponse {
  code: number;
  url: string;
}

/** 200 `token` is the authorization code, 201 SDK not initialised, 202 empty code, 203 not installed. */
export interface WeChatLoginResponse {
  code: number;
  token: string | null;
  error: string | null;
}

/** 200 share ended, 203 not installed. */
export interface WeChatShareResult {
  code: number;
  error: string | null;
}

/** 200 `token` is the login token, 201 failed with `error`. */
export interface NativeOneClickLoginResponse {
  code: number;
  token: string | null;
  error: string | null;
}

/** One entry of a mouth-shape list; the list always holds A, I, U, E, O, N in that order. */
export interface MouthShape {
  phoneme: 'A' | 'I' | 'U' | 'E' | 'O' | 'N';
  index: number;
  maxWeight: number;
  /** 0..1, already scaled by the loudness. */
  weight: number;
  weightVelocity: number;
}

export interface BridgeEvents {
  NativePause: () => void;
  NativeResume: () => void;
  NativePushTokenUpdate: (token: string, tokenType: number, systemType: number,
                          tokenChanged: boolean) => void;
  /** The pushed message; form-encoded on Android, as received elsewhere. */
  NativePushNavigator: (payload: string) => void;
  DeepLinkActivated: (link: string) => void;
  /** "/login?url=" + goUrl + "&backUrl=" + backUrl, not URL-encoded. */
  NativeRoutePush: (path: string) => void;
  NativeRouteReplace: (backUrl: string) => void;
  /** Once a frame while speech plays; an empty list when it stops. */
  NativeMouthType: (shapes: MouthShape[]) => void;
  NativeRecordAsrContent: (content: NativeRecordAsrContentResponse) => void;
}

export const events: readonly (keyof BridgeEvents)[];

export function on<E extends keyof BridgeEvents>(event: E, listener: BridgeEvents[E]): () => void;

// Device and storage.
export function storageGet(key: string, options?: AnswerOptions): Promise<string>;
export function storageSet(key: string, value: string, options?: AnswerOptions): Promise<void>;
export function storageRemove(key: string): void;
export function storageClear(): void;
export function getVersion(options?: AnswerOptions): Promise<string>;
export function getDeviceId(options?: AnswerOptions): Promise<string>;
/** The advertising identifier, or '' when none could be obtained. */
export function getIDFA(options?: AnswerOptions): Promise<string>;
export function getClipBoard(options?: AnswerOptions): Promise<NativeGetClipBoardResponse>;
export function openURL(url: string): void;

// Audio playback.
export function playAudio(request: NativePlayAudioMethod,
                          options?: AnswerOptions): Promise<NativePlayAudioResponse>;
export function playAudioCache(url: string,
                               options?: AnswerOptions): Promise<NativePlayAudioCacheResponse>;
export function playAudioCancel(): void;
export function faceTalkStart(): void;

// Speech.
export function setConfig(request: NativeSetConfigMethod): void;
export function talkTts(request: NativeTalkTtsMethod,
                        options?: AnswerOptions): Promise<NativeTalkResponse>;
export function talkTtsCancel(): void;
export function recordAsrCreate(request: NativeRecordAsrCreateMethod,
                                options?: AnswerOptions): Promise<NativeRecordAsrResponse>;
export function recordAsrCancel(): void;

// Recording.
export function simpleRecordStart(options?: AnswerOptions): Promise<NativeSimpleRecordStartResponse>;
export function simpleRecordStop(isCancel: boolean,
                                 options?: AnswerOptions): Promise<NativeSimpleRecordStopResponse>;

// Account and sharing.
export function isInstallWeChat(options?: AnswerOptions): Promise<boolean>;
export function weChatLogin(options?: AnswerOptions): Promise<WeChatLoginResponse>;
export function weChatShare(request: NativeWeChatShareMethod,
                            options?: AnswerOptions): Promise<WeChatShareResult>;
export function canOneClickLogin(options?: AnswerOptions): Promise<boolean>;
/** Never settles when the shell routes the page instead (NativeRoutePush, NativeRouteReplace). */
export function oneClickLogin(request: NativeOneClickLoginMethod,
                              options?: AnswerOptions): Promise<NativeOneClickLoginResponse>;
/** True only when the user completed the share of the composed QR-code picture. */
export function share(qrcodeUrl: string, options?: AnswerOptions): Promise<boolean>;

// Permissions and environment.
export function permission(type: PermissionType, options?: AnswerOptions): Promise<boolean>;
export function openPermission(type: PermissionType): void;
/** The app closes once the environment's configuration is written. */
export function setEnv(env: Environment): void;

// A stand-in for the shell in a plain browser.

/** What a mock handler is told besides the request's fields. */
export interface MockContext {
  method: string;
  id: number;
  /**
   * Sends `event` to the page as the shell does; a JSON event's values are
   * given as the page receives them and written as JSON text.
   */
  emit<E extends keyof BridgeEvents>(event: E, ...values: Parameters<BridgeEvents[E]>): void;
}

/**
 * Answers one method: the value as the page receives it (a record, a text,
 * a boolean, nothing for an acknowledgement), or its promise. A handler
 * that throws or never settles leaves the call unanswered.
 */
export type MockHandler = (fields: Record<string, unknown>, context: MockContext) => unknown;

/** Handlers by method name; a method missing here is never answered. */
export type MockHandlers = Record<string, MockHandler>;

export interface MockControl {
  emit: MockContext['emit'];
  /** Removes the mock: calls fail again as outside the shell. */
  stop(): void;
}

/**
 * Answers the bridge from `handlers` (the default mock when left out) while
 * there is no shell. Inside the shell it does nothing and returns null.
 */
export function useMock(handlers?: MockHandlers): MockControl | null;

/** The default mock's state; whatever is left out gets a default. */
export interface DefaultMockState {
  storage?: Map<string, string>;
  version?: string;
  deviceId?: string;
  /** Handed out once by NativeGetClipBoard, as the shell does; set it to copy. */
  clipboard?: string;
}

/**
 * Storage in memory, version, device id and clipboard, answered in the
 * shell's forms from `state`, which may be changed at any time.
 */
export function defaultMock(state?: DefaultMockState): MockHandlers;
