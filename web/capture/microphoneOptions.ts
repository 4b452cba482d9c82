import { useCallback, useEffect, useMemo, useState } from "react";
import { useBridge } from "../host/BridgeContext";
import type { AudioInputDevice } from "../host/types";
import { errorText } from "../ui/errorText";

export interface MicrophoneOption {
  name: string;
  label: string;
}

export interface MicrophoneOptions {
  supported: boolean;
  options: MicrophoneOption[];
  error: string | null;
  refresh(): Promise<void>;
}

// The microphones to choose from, the saved one listed even while it is not connected.
export function useMicrophoneOptions(saved: string | null | undefined): MicrophoneOptions {
  const transcription = useBridge()?.transcription;
  const supported = typeof transcription?.listDevices === "function";
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (typeof transcription?.listDevices !== "function") return;
    try {
      const listed = await transcription.listDevices();
      setDevices(Array.isArray(listed) ? listed : []);
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Microphones could not be listed."));
    }
  }, [transcription]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const options = useMemo(() => {
    const listed = devices.map((device) => ({
      name: device.name,
      label: device.isDefault ? `${device.name} (current default)` : device.name,
    }));
    if (saved && !devices.some((device) => device.name === saved)) listed.push({ name: saved, label: `${saved} (not connected)` });
    return listed;
  }, [devices, saved]);

  return { supported, options, error, refresh };
}
