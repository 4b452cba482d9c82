// The first message of a live connection: the leased model, answers as text, and the
// transcription of the input audio in the chosen language ("auto": none named). A token of the
// Live API carries this same setup (cloud/functions/src/leases.ts) and holds the session to it.
export function setupMessage(model: string, language: string): string {
  return JSON.stringify({
    setup: {
      model,
      generationConfig: { responseModalities: ["TEXT"] },
      inputAudioTranscription: { languageCodes: language === "auto" ? [] : [language], mode: "SMART" },
    },
  });
}
