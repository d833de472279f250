// A page's use of zelkapp.js with its methods typed from demo/COM.idl:
// types.test.mjs writes com_methods.d.ts beside it with client/idl-types.mjs
// and compiles this file. Each @ts-expect-error line is a misuse the types
// must refuse.
import { ZelkappClient, connect } from "../web/zelkapp.js";
import type { ComMethods } from "./com_methods.js";

export async function typedPage(): Promise<void> {
  const client = await connect<ComMethods>({ url: "ws://127.0.0.1:8780/" });
  const version: string = await client.call("SOF_GetVersion");
  const loggedIn: boolean = await client.call("SOF_Login", "DEMO0001", "123456");
  const tries: number = await client.call("SOF_GetPinRetryCount", "DEMO0001");
  const text = "Zahlung 100 € an 山田";
  const signature: string = await client.call("SOF_SignData", "DEMO0001", text);
  const certificate: string =
    await client.callWithOptions("SOF_ExportUserCert", ["DEMO0001"], { emptyIsFailure: true, timeout: 2000 });
  const valid: boolean = await client.call("SOF_VerifySignedData", certificate, text, signature);
  const previous: number = await client.call("SOF_SetSignMethod", 2);
  const fired: boolean = await client.call("Demo_SimulateKey", 1);
  const other = new ZelkappClient<ComMethods>({ reconnect: false });
  const users: string = await other.call("SOF_GetUserList");
  void [version, loggedIn, tries, valid, previous, fired, users];

  // @ts-expect-error: SOF_SignData gives a string, not a boolean
  const wrongResult: boolean = await client.call("SOF_SignData", "DEMO0001", text);
  // @ts-expect-error: the user is a BSTR, so a string
  await client.call("SOF_SignData", 1, text);
  // @ts-expect-error: SOF_SignData takes the user and the text
  await client.call("SOF_SignData", "DEMO0001");
  // @ts-expect-error: one argument too many
  await client.call("SOF_GetPinRetryCount", "DEMO0001", "123456");
  // @ts-expect-error: the type of Demo_SimulateKey is a SHORT, a number
  await client.call("Demo_SimulateKey", true);
  // @ts-expect-error: not a method of COM.idl
  await client.call("SOF_GetVersions");
  // @ts-expect-error: only start-up calls it, so a page cannot
  await client.call("SOF_ListenUKey", 0);
  // @ts-expect-error: the arguments of callWithOptions are a tuple of the method's types
  await client.callWithOptions("SOF_Login", ["DEMO0001", 123456]);
  // @ts-expect-error: emptyIsFailure is a boolean
  await client.callWithOptions("SOF_ExportUserCert", ["DEMO0001"], { emptyIsFailure: "yes" });
  void wrongResult;
}
