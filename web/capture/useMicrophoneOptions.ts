// placeholder until l-listen lands
import { useCallback, useEffect, useState } from "react";
import type { AudioInputDevice } from "../host/types";
import { errorText } from "../shell/errorText";

export interface MicrophoneOption {
  name: string;
  label: string;
}

export function useMicrophoneOptions(saved: string) {
  const listDevices = window.desktopAPI?.transcription?.listDevices;
  const [devices, setDevices] = useState<AudioInputDevice[]>([]);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!listDevices) return;
    try {
      setDevices(await listDevices());
      setError(null);
    } catch (failure) {
      setError(errorText(failure, "Microphones could not be listed."));
    }
  }, [listDevices]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const options: MicrophoneOption[] = devices.map((device) => ({
    name: device.name,
    label: device.isDefault ? `${device.name} (current default)` : device.name,
  }));
  if (saved && !devices.some((device) => device.name === saved)) options.push({ name: saved, label: `${saved} (not connected)` });
  return { supported: Boolean(listDevices), options, error, refresh };
}
