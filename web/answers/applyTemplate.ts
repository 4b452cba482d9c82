// Fills "{{key}}" placeholders key by key; values go in as plain text, so "$" or "\" mean nothing special.
export function applyTemplate(template: string, values: Readonly<Record<string, unknown>>): string {
  let text = template;
  for (const [key, value] of Object.entries(values)) text = text.split(`{{${key}}}`).join(String(value));
  return text;
}
