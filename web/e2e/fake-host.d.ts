export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeHost {
  calls: FakeCall[];
  handlers: Record<string, (args: Record<string, unknown>, fake: FakeHost) => unknown>;
  holdListens: boolean;
  heldListens: Array<() => void>;
  listeners: Map<number, { event: string; handler: number }>;
  callbackCount(): number;
  releaseListens(): void;
  emit(event: string, payload?: unknown): void;
  channelId(reference: unknown): number;
  send(reference: unknown, index: number, message: unknown): void;
  end(reference: unknown, count: number): void;
}

export function installFakeHost(options?: { platform?: string; target?: object }): FakeHost;
