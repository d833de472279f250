// Types of zelkapp.js, the browser client of the host's WebSocket interface,
// kept beside it and checked against it by demo/web_tests/types.test.mjs. No
// state, so no owner or lock; the README's section on the browser client lists
// the same API in a table.

/** The argument and result types that COM.idl declares and the catalogue carries. */
export type ZelkappType = "BSTR" | "LONG" | "SHORT" | "VARIANT_BOOL";

/** A result as its declared type reads: BSTR a string, LONG and SHORT a number, VARIANT_BOOL a boolean. */
export type ZelkappValue = string | number | boolean;

/** The client's version, as its package names it; status().version too. */
export const VERSION: string;

/**
 * One method's argument and result types. client/idl-types.mjs writes an interface of these from a
 * COM.idl (e.g. `SOF_SignData: { args: [user_id: string, data: string]; returns: string }`), to
 * be given as ZelkappClient<Methods> or connect<Methods>().
 */
export interface ZelkappMethodType {
  args: ZelkappValue[];
  returns: ZelkappValue;
}

/** The methods of a client whose methods are not typed: any name, the values of any declared type. */
export interface ZelkappAnyMethods {
  [method: string]: ZelkappMethodType;
}

/** The argument tuple of method K of the methods M. */
export type ZelkappArgs<M, K extends keyof M> = M[K] extends { args: infer A extends ZelkappValue[] } ? A : never;

/** The result of method K of the methods M. */
export type ZelkappResult<M, K extends keyof M> =
  M[K] extends { returns: infer R extends ZelkappValue } ? R : never;

export interface ZelkappParam {
  /** "arg1", "arg2", ...: the catalogue does not carry COM.idl's argument names. */
  name: string;
  type: ZelkappType;
}

export interface ZelkappMethod {
  name: string;
  returns: ZelkappType;
  params: ZelkappParam[];
  /** The class identifier the method's object is created from. */
  clsid: string;
}

/** Where the session id is kept: a Storage such as sessionStorage, or anything with these three. */
export type ZelkappStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export interface ZelkappOptions {
  /** The host's address; default "ws://127.0.0.1:8780/". */
  url?: string;
  /** Milliseconds per call, and for opening the connection and reading the catalogue; default 10000. */
  timeout?: number;
  /** Reconnect after a connection that was open drops; default true. */
  reconnect?: boolean;
  /** First delay before reconnecting, in ms, doubling after each failed try; default 500. */
  reconnectDelay?: number;
  /** Longest delay between tries, in ms; default 10000. */
  reconnectDelayMax?: number;
  /**
   * Where the session id is kept, under the client's own key; default sessionStorage when the page
   * may use it, else memory. Never the page's cookies.
   */
  storage?: ZelkappStorage;
  /** The WebSocket constructor, called as `new WebSocket(url)`; default globalThis.WebSocket. */
  WebSocket?: new (url: string) => WebSocket;
  /**
   * The ports to find this user's host on, first to last (at most 1000): each port's /health is
   * asked in order and the WebSocket opened on the first whose host answers this page. Default:
   * the url's port alone, not asked.
   */
  ports?: [number, number];
  /** Milliseconds each port of `ports` has to answer /health; default 1000. */
  probeTimeout?: number;
  /**
   * The fetch function that asks /health (the host's state at connect, and why a connection failed);
   * default globalThis.fetch; null asks nothing (not with `ports`).
   */
  fetch?: ((url: string, init: RequestInit) => Promise<Response>) | null;
  /**
   * Where the browser's local network permission is asked (`query({ name })`); default
   * navigator.permissions; null asks nothing, and the permission reads "unknown".
   */
  permissions?: Pick<Permissions, "query"> | null;
}

/**
 * The browser's local network permission for the host's address ("loopback-network" or its older
 * name "local-network-access"): "unknown" where the browser has no Permissions API or no such name.
 */
export type ZelkappPermission = "granted" | "denied" | "prompt" | "unknown";

/** What status() reports. */
export interface ZelkappStatus {
  /** The host's address; with `ports`, at the port whose host answered. */
  url: string;
  /** Open and the catalogue read. */
  connected: boolean;
  /** The port of url. */
  port: number | null;
  /** The ports the last search of `ports` asked, in order; empty without `ports`. */
  portsTried: number[];
  /** The local network permission, as asked at the last connect. */
  permission: ZelkappPermission;
  /** The client's VERSION. */
  version: string;
  // The host's state, read from its /health at each connect as this page (the host answers
  // allowed origins only): null before a connect has read it, and where the page could not.
  /** The host's version. */
  hostVersion: string | null;
  /** Whether the certificate component's class is registered; false: calls fail ("the certificate component is not installed"). */
  componentRegistered: boolean | null;
  /** How many methods the host's catalogue (COM.idl) has; 0 when it has none. */
  methods: number | null;
  /** What keeps pages from the catalogue's methods, in a word ("utf-16", ...); "" when nothing does. */
  comIdlProblem: string | null;
}

export interface ZelkappConnectOptions {
  /**
   * Keep trying until the host is up, with the reconnection's delays (reconnectDelay doubling up
   * to reconnectDelayMax), each announced by a "reconnecting" event; close() stops it, and the
   * promise then rejects with "closed". For pages loaded before the host starts.
   */
  retry?: boolean;
}

export interface ZelkappCallOptions {
  /** Milliseconds for this call; default the client's timeout. */
  timeout?: number;
  /**
   * Reject an empty text result with "call_failed". The host answers a failed call with an empty
   * result and no reason; for a LONG, SHORT or VARIANT_BOOL method that is always a failure, but a
   * BSTR method may also succeed with "", so by default its empty result resolves as "". Set this
   * for a method whose empty answer can only be a failure (SOF_SignData, SOF_ExportUserCert).
   */
  emptyIsFailure?: boolean;
}

export type ZelkappErrorCode =
  /**
   * The host cannot be reached. Where the page may ask /health, the message says which:
   * "no host answers at ..." (hostAnswers false), or "the host answers but refuses this page's
   * origin (add it with --allow-origin)" (hostAnswers true).
   */
  | "unreachable"
  /** The connection closed, or is not open; closeCode says how it closed when it had been open. */
  | "closed"
  /** No reply within the timeout; the call may still be running. */
  | "timeout"
  /** The method is not in the host's catalogue. */
  | "unknown_method"
  /** Wrong number of arguments, or one that does not fit its declared type; nothing was sent. */
  | "bad_arguments"
  /**
   * The call failed: an empty LONG, SHORT or VARIANT_BOOL result, an empty text with
   * emptyIsFailure, or an answer that is no reply; any empty result when the host said at connect
   * that the component is not registered ("the certificate component is not installed").
   */
  | "call_failed"
  /**
   * verifySignature() could not check the signature: the certificate or the signature cannot be
   * read, the key is not P-256, or the page has no WebCrypto.
   */
  | "cannot_verify"
  /**
   * The browser kept a page of a public site from the host: its local network permission is denied,
   * or not granted and the connection failed. permission says which.
   */
  | "blocked_by_browser";

export class ZelkappError extends Error {
  readonly name: "ZelkappError";
  readonly code: ZelkappErrorCode;
  /** The method of the call that failed, where there was one. */
  readonly method?: string;
  /** For "closed": the WebSocket close code (1009 message too large, 1001 host going away, ...). */
  readonly closeCode?: number;
  /** For "closed": the reason text the host gave, often empty. */
  readonly closeReason?: string;
  /** For "blocked_by_browser": the local network permission when the connection failed. */
  readonly permission?: ZelkappPermission;
  /** For "unreachable", where /health was asked: whether anything answered it (the origin is refused). */
  readonly hostAnswers?: boolean;
}

export interface ZelkappOpenDetail {
  url: string;
}

export interface ZelkappCloseDetail {
  code: number;
  reason: string;
  /** explainCloseCode(code). */
  explanation: string;
  /** Whether the client will try to connect again. */
  reconnecting: boolean;
}

export interface ZelkappReconnectingDetail {
  /** Milliseconds until the next try. */
  delay: number;
  /** With connect({ retry: true }): why the last try failed. */
  error?: ZelkappError;
}

export interface ZelkappKeyChangeDetail {
  kind: "insert" | "remove" | "unknown";
}

export interface ZelkappSessionLostDetail {
  url: string;
}

export interface ZelkappTrafficDetail {
  /** "out" for a request (arguments and cookie shown as "***"), "in" for what the host sent (a reply's "set-cookie" shown as "***"). */
  direction: "out" | "in";
  text: string;
}

export interface ZelkappEventMap {
  /** The connection is open and the catalogue read, at connect() and after each reconnect. */
  open: CustomEvent<ZelkappOpenDetail>;
  /** An open connection closed. */
  close: CustomEvent<ZelkappCloseDetail>;
  /** The next try to connect again is due in detail.delay ms. */
  reconnecting: CustomEvent<ZelkappReconnectingDetail>;
  /** A hardware key was inserted or removed. */
  keychange: CustomEvent<ZelkappKeyChangeDetail>;
  /** The host no longer knew the client's session (it restarted, or the session expired) and made a new one. */
  sessionlost: CustomEvent<ZelkappSessionLostDetail>;
  /** Every message sent and received, for a log. */
  traffic: CustomEvent<ZelkappTrafficDetail>;
}

/**
 * A client of one host. M types its methods (written from COM.idl by client/idl-types.mjs); without
 * it any method name is taken, with arguments and results of any declared type.
 */
export class ZelkappClient<M extends object = ZelkappAnyMethods> extends EventTarget {
  constructor(options?: ZelkappOptions);
  readonly url: string;
  /** Open and the catalogue read. */
  readonly connected: boolean;
  /** Method name to its description, read from the host at each connect. */
  readonly catalogue: Map<string, ZelkappMethod>;
  /** The session id the host handed this client, or null. */
  readonly sessionId: string | null;
  /** Where the client is: its url, the port it uses, the ports it tried, the browser's permission and the host's state. */
  status(): ZelkappStatus;
  /** Resolves when the connection is open and the catalogue read; with retry, once the host is up. */
  connect(options?: ZelkappConnectOptions): Promise<void>;
  /** While reconnecting, tries at once instead of waiting; false when no try is due. */
  reconnectNow(): boolean;
  /** Closes the connection and stops reconnecting; waiting calls reject with "closed". */
  close(): void;
  /**
   * Calls a method of the component; resolves with its result as the declared type reads. A failed
   * call of a text (BSTR) method resolves as "", as the host answers it exactly as it answers an
   * empty text: use callWithOptions with emptyIsFailure where an empty text can only be a failure.
   */
  call<K extends keyof M & string>(method: K, ...args: ZelkappArgs<M, K>): Promise<ZelkappResult<M, K>>;
  /** call() with options for this call: its timeout, and whether an empty text is a failure. */
  callWithOptions<K extends keyof M & string>(
    method: K, args: ZelkappArgs<M, K>, options?: ZelkappCallOptions): Promise<ZelkappResult<M, K>>;

  addEventListener<K extends keyof ZelkappEventMap>(
    type: K, listener: (this: ZelkappClient, event: ZelkappEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
                   options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof ZelkappEventMap>(
    type: K, listener: (this: ZelkappClient, event: ZelkappEventMap[K]) => void,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
                      options?: boolean | EventListenerOptions): void;
}

/** Makes a client and connects it; connect<Methods>() types its methods. */
export function connect<M extends object = ZelkappAnyMethods>(options?: ZelkappOptions): Promise<ZelkappClient<M>>;

/**
 * Checks a signature of the component in the browser with WebCrypto: the certificate as base64 DER
 * (X.509, an EC P-256 key), the signature as base64 r‖s (64 bytes, ECDSA over SHA-256) over the
 * UTF-8 bytes of data. Resolves true or false (false for a signature of another size); rejects with
 * a ZelkappError "cannot_verify" when the certificate or the signature cannot be read, the key is
 * not P-256, or there is no WebCrypto (a page needs a secure context, e.g. http://127.0.0.1).
 */
export function verifySignature(certificateBase64: string, data: string, signatureBase64: string,
                                subtle?: SubtleCrypto): Promise<boolean>;

/** A WebSocket close code in a few words, e.g. 1009 "message too large: ...". */
export function explainCloseCode(code: number): string;
