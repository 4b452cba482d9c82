import { invoke, transformCallback, unregisterCallback } from "./core";

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type StopListening = () => Promise<void>;

// Removes the local callback and the native listener.
export async function unlisten(event: string, eventId: number, handlerId: number): Promise<void> {
  unregisterCallback(handlerId);
  await invoke("plugin:event|unlisten", { event, eventId });
}

// Listens to an app-wide event from any window; resolves once the host registered the listener.
export async function listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<StopListening> {
  const handlerId = transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (failure) {
    unregisterCallback(handlerId);
    throw failure;
  }
  return () => unlisten(event, eventId, handlerId);
}
