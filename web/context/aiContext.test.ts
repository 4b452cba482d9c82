import { afterEach, describe, expect, it, vi } from "vitest";
import {
  activateContext,
  CONTEXT_PRESETS,
  clearActiveContext,
  contextKey,
  getActiveContext,
  getActiveContextName,
  loadHiddenPresets,
  loadSavedContexts,
} from "./aiContext";

afterEach(() => localStorage.clear());

function fakeBridge() {
  const set = vi.fn(async () => ({ success: true as const }));
  const clear = vi.fn(async () => ({ success: true as const }));
  return { set, clear };
}

describe("AI-context storage", () => {
  it.each([
    ["tesvar_context_prompts", "u1", "tesvar_context_prompts:u1"],
    ["tesvar_active_context", null, "tesvar_active_context"],
    ["tesvar_hidden_presets", "", "tesvar_hidden_presets"],
  ])("%s for %j is %s", (base, uid, key) => expect(contextKey(base, uid)).toBe(key));

  it.each([
    ["not JSON", "{oops", []],
    ["an object", '{"id":"1"}', []],
    ["entries of the wrong shape", '[{"id":1,"name":"x","prompt":"y"}, null, "Sales / Client Meeting"]', ["Sales / Client Meeting"]],
  ])("reads a corrupt saved list (%s) as empty", (_name, value, hidden) => {
    localStorage.setItem("tesvar_context_prompts:u1", value);
    localStorage.setItem("tesvar_hidden_presets:u1", value);
    expect(loadSavedContexts("u1")).toEqual([]);
    expect(loadHiddenPresets("u1")).toEqual(hidden);
  });

  it("names an activated prompt after a preset before a saved context, else Custom", () => {
    const bridge = fakeBridge();
    const changed = vi.fn();
    window.addEventListener("tesvar:context-changed", changed);
    const preset = CONTEXT_PRESETS[1]!;
    activateContext(bridge, "u1", preset.prompt, undefined, [{ id: "1", name: "My copy", prompt: preset.prompt }]);
    expect([getActiveContext("u1"), getActiveContextName("u1")]).toEqual([preset.prompt, "Team Meeting / Standup"]);
    activateContext(bridge, "u1", "Something new", undefined, []);
    expect(getActiveContextName("u1")).toBe("Custom");
    expect(bridge.set.mock.calls).toEqual([[preset.prompt], ["Something new"]]);
    expect(changed).toHaveBeenCalledTimes(2);
    window.removeEventListener("tesvar:context-changed", changed);
  });

  it("keeps users apart, and the signed-out keys bare", () => {
    const bridge = fakeBridge();
    activateContext(bridge, "u1", "for u1", "One", []);
    activateContext(bridge, null, "for nobody", "Bare", []);
    expect(localStorage.getItem("tesvar_active_context:u1")).toBe("for u1");
    expect(localStorage.getItem("tesvar_active_context")).toBe("for nobody");
    clearActiveContext(bridge, "u1");
    expect([getActiveContext("u1"), getActiveContextName("u1"), getActiveContext(null)]).toEqual([null, null, "for nobody"]);
  });

  it("ignores a bridge that refuses", async () => {
    const bridge = fakeBridge();
    bridge.clear.mockRejectedValueOnce(new Error("no"));
    expect(() => clearActiveContext(bridge, "u1")).not.toThrow();
    await Promise.resolve();
  });
});
