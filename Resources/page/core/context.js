// What every panel's build gets: the bridge, texts, controls and the registry.
import * as bridge from "./bridge.js";
import * as dom from "./dom.js";
import * as i18n from "./i18n.js";
import * as prefs from "./prefs.js";
import * as registry from "./registry.js";
import * as layout from "./layout.js";

export const context = { bridge, dom, i18n, prefs, registry, layout };
