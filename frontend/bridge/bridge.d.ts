// Types of the shell's message bridge as the page sees it.

export type AnswerForm = 'record' | 'text' | 'boolean' | 'none';

export interface CallOptions {
  answer?: AnswerForm;
  /** Reject when the shell has not answered within this time. */
  timeoutMs?: number;
}

export function call<T = unknown>(
  method: string,
  fields?: Record<string, unknown>,
  options?: CallOptions,
): Promise<T>;
export function send(method: string, fields?: Record<string, unknown>): void;

export interface NativeGetClipBoardResponse {
  text: string;
}

export interface NativeRecordAsrContentResponse {
  id: number;
  text: string;
}

export interface BridgeEvents {
  NativePause: () => void;
  NativeResume: () => void;
  NativePushTokenUpdate: (token: string, tokenType: number, systemType: number,
                          tokenChanged: boolean) => void;
  NativePushNavigator: (payload: string) => void;
  DeepLinkActivated: (link: string) => void;
  NativeRoutePush: (path: string) => void;
  NativeRouteReplace: (backUrl: string) => void;
  NativeMouthType: (shapes: unknown[]) => void;
  NativeRecordAsrContent: (content: NativeRecordAsrContentResponse) => void;
}

export function on<E extends keyof BridgeEvents>(event: E, listener: BridgeEvents[E]): () => void;

export function storageGet(key: string): Promise<string>;
export function storageSet(key: string, value: string): Promise<void>;
export function storageRemove(key: string): void;
export function storageClear(): void;
export function getVersion(): Promise<string>;
export function getDeviceId(): Promise<string>;
export function getClipBoard(): Promise<NativeGetClipBoardResponse>;
export function openURL(url: string): void;
