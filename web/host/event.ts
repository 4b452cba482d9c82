import { invokeOn } from "./core";
import type { Events } from "./contract.generated";
import { internals, type TesvarInternals } from "./internals";

export type EventName = keyof Events;

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type StopListening = () => Promise<void>;

// Removes the local callback and the native listener.
export async function unlisten(event: EventName, eventId: number, handlerId: number, host: TesvarInternals = internals()): Promise<void> {
  host.unregisterCallback(handlerId);
  await invokeOn(host)("plugin:event|unlisten", { event, eventId });
}

// Listens to an app-wide event from any window; resolves once the host registered the listener
// and rejects with the host's error text when it could not.
export async function listen<E extends EventName>(
  event: E,
  handler: (record: EventRecord<Events[E]>) => void,
  host: TesvarInternals = internals(),
): Promise<StopListening> {
  const handlerId = host.transformCallback(handler as (payload: unknown) => void);
  let eventId: number;
  try {
    eventId = await invokeOn(host)("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (failure) {
    host.unregisterCallback(handlerId);
    throw failure;
  }
  return () => unlisten(event, eventId, handlerId, host);
}
