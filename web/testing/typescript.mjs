// Loaded with `node --import` before the browser flows: registers the hooks of typescriptHooks.mjs.
import { register } from "node:module";

register("./typescriptHooks.mjs", import.meta.url);
