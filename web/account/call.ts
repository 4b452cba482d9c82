// One call on the page's own handle: the callable's answer. The SDK's Functions module and the
// contract's call helper (./callables) load with the first call, not before the page's entry.
import type { AnswerOf, CallableName, RequestOf } from "./callables.generated";
import { cloudFunctions } from "./firebase";

export async function call<N extends CallableName>(name: N, request: RequestOf<N>): Promise<AnswerOf<N>> {
  const [{ functions }, { callable }] = await Promise.all([cloudFunctions(), import("./callables")]);
  return (await callable(functions, name)(request)).data;
}
