import { invoke, transformCallback, unregisterCallback } from "./core";
import type { Events } from "./contract.generated";

export type EventName = keyof Events;

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type StopListening = () => Promise<void>;

// Removes the local callback and the native listener.
export async function unlisten(event: EventName, eventId: number, handlerId: number): Promise<void> {
  unregisterCallback(handlerId);
  await invoke("plugin:event|unlisten", { event, eventId });
}

// Listens to an app-wide event from any window; resolves once the host registered the listener
// and rejects with the host's error text when it could not.
export async function listen<E extends EventName>(event: E, handler: (record: EventRecord<Events[E]>) => void): Promise<StopListening> {
  const handlerId = transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (failure) {
    unregisterCallback(handlerId);
    throw failure;
  }
  return () => unlisten(event, eventId, handlerId);
}
