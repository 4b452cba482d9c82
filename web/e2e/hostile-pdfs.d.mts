export function fanOutPdf(options?: { levels?: number; fanOut?: number; leaf?: string | null }): Uint8Array;
export function inflatingPdf(bytes: number): Promise<Uint8Array>;
