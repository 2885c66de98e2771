(() => {
    'use strict';

    // The shapes every reader defaults to; returned as is if anything below fails outright.
    const emptyResult = () => ({
        events: [],
        consent: { detected: false, provider: null },
        data_layers: { has_datalayer: false, gtm: false, tealium: false, digitalData: false,
            detected_type: 'Unknown', type: 'Unknown' },
        tag_managers: {},
        analytics: {},
    });

    try {
        // Runs inside the audited page's main world, where the page may have replaced or broken any
        // built-in. So: no Array.prototype methods, no spread or for...of over page arrays, no
        // JSON.stringify, every read of page state inside try/catch, accessors reported instead of
        // invoked, and fixed caps on every loop so a huge or hostile page cannot make this slow.
        // Nothing here writes to page globals, pushes to a data layer or touches the network.

        const LIMITS = {
            events: 250, // events reported per page (the page result keeps the first 50)
            layerEntries: 2000, // data-layer entries examined
            scriptsHead: 300, // <script> elements examined from the start of the document ...
            scriptsTail: 200, // ... and from its end
            resources: 500, // resource-timing entries examined
            depth: 6,
            keys: 50,
            items: 50,
            string: 500,
            nodesPerValue: 300,
            charsPerValue: 8000,
            nodesTotal: 15000,
            charsTotal: 200000,
            tealiumKeys: 150,
            cookieChars: 20000,
            millis: 1500,
        };

        const G = typeof window !== 'undefined' ? window : globalThis;

        const clock = () => {
            try {
                const t = G.performance.now();
                if (typeof t === 'number') return t;
            } catch (e) { /* fall through */ }
            try { return Date.now(); } catch (e) { return 0; }
        };
        const started = clock();
        const outOfTime = () => clock() - started > LIMITS.millis;

        // ---- safe primitives (Math, String and the like may be replaced too) --------------------

        const get = (obj, key) => {
            try { return obj == null ? undefined : obj[key]; } catch (e) { return undefined; }
        };
        const isObject = (v) => v !== null && (typeof v === 'object' || typeof v === 'function');
        const isNonNullObject = (v) => v !== null && typeof v === 'object';
        const push = (arr, v) => { arr[arr.length] = v; };
        const put = (obj, key, value) => {
            try {
                Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
            } catch (e) {
                if (key !== '__proto__') obj[key] = value;
            }
        };
        const tagOf = (v) => {
            try {
                const t = Object.prototype.toString.call(v);
                return typeof t === 'string' ? t : '[object Object]';
            } catch (e) { return '[object Unknown]'; }
        };
        const isArray = (v) => {
            if (!isNonNullObject(v)) return false;
            try {
                const r = Array.isArray(v);
                if (typeof r === 'boolean') return r;
            } catch (e) { /* fall through */ }
            return tagOf(v) === '[object Array]';
        };
        const lengthOf = (v) => {
            const n = get(v, 'length');
            return typeof n === 'number' && n >= 0 && n < Infinity ? n - (n % 1) : 0;
        };
        // Never cuts between the halves of a surrogate pair (an emoji, say): half a pair is not
        // text, and the answer would carry a broken character.
        const clip = (s, max) => {
            if (s.length <= max) return s;
            let end = max;
            try {
                const last = s.charCodeAt(max - 1);
                if (last >= 0xD800 && last <= 0xDBFF) end = max - 1;
            } catch (e) { /* the page broke charCodeAt: cut where asked */ }
            try {
                const c = s.substring(0, end);
                if (typeof c === 'string' && c.length <= max) return c;
            } catch (e) { /* fall through */ }
            return '[long text]';
        };
        // Case change that leaves the text as it is when the page broke the String methods.
        const recase = (s, up) => {
            try {
                const r = up ? s.toUpperCase() : s.toLowerCase();
                return typeof r === 'string' ? r : s;
            } catch (e) { return s; }
        };
        const lower = (s) => recase(s, false);
        const upper = (s) => recase(s, true);
        const contains = (s, part) => {
            try { return s.indexOf(part) !== -1; } catch (e) { return false; }
        };
        const startsWith = (s, part) => {
            try { return s.indexOf(part) === 0; } catch (e) { return false; }
        };
        const exec = (re, s) => {
            try {
                re.lastIndex = 0;
                return re.exec(s);
            } catch (e) { return null; }
        };
        const text = (v, max) => {
            if (typeof v === 'string') return clip(v, max);
            if (typeof v === 'number' && v === v) return '' + v;
            return '';
        };

        const ownKeys = (obj, max) => {
            const out = [];
            let keys = null;
            try { keys = Object.keys(obj); } catch (e) { keys = null; }
            if (keys !== null && typeof keys === 'object' && typeof keys.length === 'number') {
                for (let i = 0; i < keys.length && out.length < max; i++) {
                    const k = keys[i];
                    if (typeof k === 'string') push(out, k);
                }
                return out;
            }
            try {
                for (const k in obj) {
                    if (out.length >= max) break;
                    let own = true;
                    try { own = Object.prototype.hasOwnProperty.call(obj, k); } catch (e) { own = true; }
                    if (own) push(out, k);
                }
            } catch (e) { /* partial list */ }
            return out;
        };

        // Reads one member without running the page's accessors: a getter could have side effects,
        // throw or never return.
        const ACCESSOR = {};
        const isAccessor = (desc) => {
            try {
                const r = Object.hasOwn(desc, 'get') || Object.hasOwn(desc, 'set');
                if (typeof r === 'boolean') return r;
            } catch (e) { /* fall through */ }
            try { return !('writable' in desc); } catch (e) { return true; }
        };
        const readOwn = (obj, key) => {
            let desc;
            try {
                desc = Object.getOwnPropertyDescriptor(obj, key);
            } catch (e) {
                return get(obj, key);
            }
            if (desc === undefined) return undefined;
            if (!isNonNullObject(desc)) return get(obj, key);
            return isAccessor(desc) ? ACCESSOR : get(desc, 'value');
        };

        // ---- bounded serialisation ------------------------------------------------------------

        const budget = { nodes: LIMITS.nodesTotal, chars: LIMITS.charsTotal };

        const serialize = (value) => {
            const st = { nodes: LIMITS.nodesPerValue, chars: LIMITS.charsPerValue, path: [] };
            try { return ser(value, 0, st); } catch (e) { return '[unreadable]'; }
        };

        const spend = (st, chars) => {
            st.nodes -= 1;
            budget.nodes -= 1;
            st.chars -= chars;
            budget.chars -= chars;
        };
        const exhausted = (st) => st.nodes <= 0 || st.chars <= 0 || budget.nodes <= 0 || budget.chars <= 0;

        const ser = (v, depth, st) => {
            if (exhausted(st)) return '[truncated]';
            if (v === ACCESSOR) { spend(st, 8); return '[getter]'; }
            const t = typeof v;
            if (v === null || t === 'undefined') { spend(st, 4); return null; }
            if (t === 'string') {
                let room = LIMITS.string;
                if (st.chars < room) room = st.chars;
                if (budget.chars < room) room = budget.chars;
                const s = clip(v, room > 0 ? room : 0);
                spend(st, s.length + 2);
                return s;
            }
            if (t === 'number') {
                spend(st, 8);
                if (v !== v || v === Infinity || v === -Infinity) return '' + v;
                return v === 0 ? 0 : v;
            }
            if (t === 'boolean') { spend(st, 5); return v; }
            if (t === 'bigint') { spend(st, 20); return clip('' + v, 40); }
            if (t === 'symbol') { spend(st, 8); return '[symbol]'; }
            if (t === 'function') { spend(st, 10); return '[function]'; }

            spend(st, 2);
            for (let i = 0; i < st.path.length; i++) {
                if (st.path[i] === v) return '[circular]';
            }
            const tag = tagOf(v);
            const asList = tag === '[object Array]' || tag === '[object Arguments]';
            if (!asList && tag !== '[object Object]') {
                return clip('[' + (tag.length > 9 ? tag.substring(8, tag.length - 1) : 'object') + ']', 60);
            }
            if (depth >= LIMITS.depth) return asList ? '[list]' : '[object]';

            push(st.path, v);
            let result;
            try {
                if (asList) {
                    result = [];
                    const n = lengthOf(v);
                    const shown = n < LIMITS.items ? n : LIMITS.items;
                    for (let i = 0; i < shown; i++) {
                        if (exhausted(st)) { push(result, '[truncated]'); break; }
                        let item;
                        try { item = ser(readOwn(v, '' + i), depth + 1, st); } catch (e) { item = '[unreadable]'; }
                        push(result, item);
                    }
                    if (n > shown) push(result, '[' + (n - shown) + ' more]');
                } else {
                    result = {};
                    const keys = ownKeys(v, LIMITS.keys + 1);
                    for (let i = 0; i < keys.length && i < LIMITS.keys; i++) {
                        if (exhausted(st)) { put(result, '_truncated', true); break; }
                        const k = keys[i];
                        let item;
                        try { item = ser(readOwn(v, k), depth + 1, st); } catch (e) { item = '[unreadable]'; }
                        spend(st, k.length);
                        put(result, clip(k, 100), item);
                    }
                    if (keys.length > LIMITS.keys) put(result, '_truncated', true);
                }
            } catch (e) {
                result = '[unreadable]';
            }
            st.path.length = st.path.length - 1;
            return result;
        };

        // An object's own members, except the named ones, serialised as a map.
        const serializeMembers = (obj, skip) => {
            const out = {};
            const st = { nodes: LIMITS.nodesPerValue, chars: LIMITS.charsPerValue, path: [obj] };
            const keys = ownKeys(obj, LIMITS.keys + 1);
            for (let i = 0; i < keys.length && i < LIMITS.keys; i++) {
                const k = keys[i];
                let skipped = false;
                for (let j = 0; j < skip.length; j++) if (skip[j] === k) skipped = true;
                if (skipped) continue;
                if (exhausted(st)) { put(out, '_truncated', true); break; }
                let item;
                try { item = ser(readOwn(obj, k), 1, st); } catch (e) { item = '[unreadable]'; }
                put(out, clip(k, 100), item);
            }
            return out;
        };

        // ---- page facts gathered once --------------------------------------------------------

        const pageUrl = (() => {
            try {
                const href = G.location.href;
                if (typeof href === 'string') return href;
            } catch (e) { /* fall through */ }
            try {
                const u = G.document.URL;
                if (typeof u === 'string') return u;
            } catch (e) { /* fall through */ }
            return '';
        })();

        // URLs of scripts in the document and of resources the page has loaded (the latter also
        // covers scripts a tag manager injected and later removed).
        const resourceUrls = (() => {
            const urls = [];
            const addUrl = (u) => {
                if (typeof u === 'string' && u.length > 0) push(urls, clip(u, 2000));
            };
            try {
                const scripts = G.document.scripts;
                const n = lengthOf(scripts);
                const head = n < LIMITS.scriptsHead ? n : LIMITS.scriptsHead;
                for (let i = 0; i < head; i++) addUrl(get(get(scripts, i), 'src'));
                const tailStart = n - LIMITS.scriptsTail > head ? n - LIMITS.scriptsTail : head;
                for (let i = tailStart; i < n; i++) addUrl(get(get(scripts, i), 'src'));
            } catch (e) { /* keep what we have */ }
            try {
                const entries = G.performance.getEntriesByType('resource');
                const n = lengthOf(entries);
                const start = n > LIMITS.resources ? n - LIMITS.resources : 0;
                for (let i = start; i < n; i++) addUrl(get(get(entries, i), 'name'));
            } catch (e) { /* keep what we have */ }
            return urls;
        })();

        const eachUrlMatch = (re, fn) => {
            for (let i = 0; i < resourceUrls.length; i++) {
                const m = exec(re, resourceUrls[i]);
                if (m) fn(m, resourceUrls[i]);
            }
        };
        const anyUrlContains = (parts) => {
            for (let i = 0; i < resourceUrls.length; i++) {
                const u = lower(resourceUrls[i]);
                for (let j = 0; j < parts.length; j++) if (contains(u, parts[j])) return true;
            }
            return false;
        };

        const cookieNames = (() => {
            const names = [];
            try {
                const raw = G.document.cookie;
                if (typeof raw !== 'string') return names;
                const s = clip(raw, LIMITS.cookieChars);
                let start = 0;
                for (let i = 0; i <= s.length && names.length < 200; i++) {
                    if (i === s.length || s[i] === ';') {
                        let part = s.substring(start, i);
                        const eq = part.indexOf('=');
                        if (eq !== -1) part = part.substring(0, eq);
                        part = part.trim();
                        if (part.length > 0) push(names, part);
                        start = i + 1;
                    }
                }
            } catch (e) { /* no cookies readable */ }
            return names;
        })();

        const hasSelector = (sel) => {
            try { return !!G.document.querySelector(sel); } catch (e) { return false; }
        };
        const hasGlobal = (name) => {
            try { return name in G && G[name] != null; } catch (e) { return false; }
        };

        // ---- events ---------------------------------------------------------------------------

        const ECOMMERCE_EVENTS = [
            'view_item_list', 'select_item', 'view_item', 'add_to_cart', 'remove_from_cart', 'view_cart',
            'begin_checkout', 'add_shipping_info', 'add_payment_info', 'add_to_wishlist', 'refund',
            'view_promotion', 'select_promotion', 'productclick', 'productdetail', 'addtocart',
            'removefromcart', 'checkout', 'checkoutoption', 'cart_add', 'cart_remove', 'cart_view',
            'product_view', 'order',
        ];
        const ECOMMERCE_MEMBERS = ['ecommerce', '_corder', '_ctotal', '_cprod', 'product_id', 'order_id'];

        // The event's kind. Its own name when that already says what it is; e-commerce events whose
        // names do not (view_item, add_to_cart, ...) are marked "ecommerce:<name>", so that readers
        // testing the kind for "ecom" or "purchase" recognise them while each name stays distinct.
        const eventType = (name, source) => {
            const l = lower(name);
            if (contains(l, 'ecom') || contains(l, 'purchase')) return name;
            let ecommerce = false;
            for (let i = 0; i < ECOMMERCE_EVENTS.length && !ecommerce; i++) {
                if (l === ECOMMERCE_EVENTS[i]) ecommerce = true;
            }
            for (let i = 0; i < ECOMMERCE_MEMBERS.length && !ecommerce && isObject(source); i++) {
                const m = readOwn(source, ECOMMERCE_MEMBERS[i]);
                if (m != null && m !== ACCESSOR && m !== '' && m !== false) ecommerce = true;
            }
            return ecommerce ? 'ecommerce:' + name : name;
        };

        const events = [];
        const addEvent = (name, vendor, source, data) => {
            if (events.length >= LIMITS.events || typeof name !== 'string' || name.length === 0) return;
            const n = clip(name, 200);
            push(events, {
                type: eventType(n, source),
                event: n,
                name: n,
                vendor,
                page_url: pageUrl,
                data: isNonNullObject(data) && !isArray(data) ? data : {},
            });
        };

        // Measurement and advertising IDs seen in gtag commands, by prefix.
        const gtagIds = [];

        const GTM_META = ['event', 'gtm.uniqueEventId'];

        const scanGtmLayer = (layer) => {
            const n = lengthOf(layer);
            const shown = n < LIMITS.layerEntries ? n : LIMITS.layerEntries;
            for (let i = 0; i < shown; i++) {
                if ((i & 63) === 0 && outOfTime()) break;
                try {
                    const entry = readOwn(layer, '' + i);
                    if (!isNonNullObject(entry) || entry === ACCESSOR) continue;
                    const tag = tagOf(entry);
                    if (tag === '[object Arguments]' || tag === '[object Array]') {
                        // gtag('event', name, params) / gtag('config', id) pushes its arguments object.
                        const cmd = readOwn(entry, '0');
                        const arg = readOwn(entry, '1');
                        if (cmd === 'event' && typeof arg === 'string') {
                            const params = readOwn(entry, '2');
                            addEvent(arg, 'Google Tag', params, isNonNullObject(params) ? serialize(params) : {});
                        } else if (cmd === 'config' && typeof arg === 'string') {
                            push(gtagIds, arg);
                        }
                        continue;
                    }
                    if (tag !== '[object Object]') continue;
                    const name = readOwn(entry, 'event');
                    if (typeof name === 'string') {
                        addEvent(name, 'Google Tag Manager', entry, serializeMembers(entry, GTM_META));
                    }
                } catch (e) { /* skip this entry */ }
            }
        };

        // ---- data layers ---------------------------------------------------------------------

        const dataLayers = {
            has_datalayer: false,
            gtm: false,
            tealium: false,
            digitalData: false,
            detected_type: 'Unknown',
            type: 'Unknown',
        };

        const setType = (t) => {
            if (dataLayers.detected_type === 'Unknown') {
                dataLayers.detected_type = t;
                dataLayers.type = t;
            }
        };

        // The data-layer name can be renamed in the container snippet (gtm.js?id=...&l=name).
        const gtmLayerNames = (() => {
            const names = ['dataLayer'];
            eachUrlMatch(/gtm\.js\?[^#]*[?&]l=([A-Za-z_$][\w$]{0,63})/i, (m) => {
                let seen = false;
                for (let i = 0; i < names.length; i++) if (names[i] === m[1]) seen = true;
                if (!seen && names.length < 4) push(names, m[1]);
            });
            return names;
        })();

        const scanGtm = () => {
            for (let i = 0; i < gtmLayerNames.length; i++) {
                const name = gtmLayerNames[i];
                if (!hasGlobal(name)) continue;
                const layer = get(G, name);
                dataLayers.has_datalayer = true;
                setType('GTM dataLayer');
                if (isArray(layer)) {
                    dataLayers.gtm = true;
                    scanGtmLayer(layer);
                }
            }
        };

        const TEALIUM_PRIORITY = ['tealium_event', 'ut.event', 'page_name', 'page_type', 'dom.title', 'dom.url',
            '_corder', '_ctotal', '_cprod', '_csubtotal', 'product_id', 'order_id'];
        // Cookie values (cp.*) can carry session identifiers; the audit has no use for them.
        const TEALIUM_SKIP_PREFIXES = ['cp.'];
        const TEALIUM_EVENT_SKIP_PREFIXES = ['cp.', 'dom.', 'meta.', 'qp.', 'va.', 'js_page.', 'ut.', 'tealium_'];

        const serializeTealium = (udo, maxKeys, skipPrefixes, priority) => {
            const out = {};
            const st = { nodes: LIMITS.nodesPerValue * 2, chars: LIMITS.charsPerValue * 2, path: [udo] };
            let count = 0;
            const take = (k) => {
                if (count >= maxKeys || exhausted(st)) return;
                for (let j = 0; j < skipPrefixes.length; j++) if (startsWith(k, skipPrefixes[j])) return;
                let present = false;
                try { present = k in out; } catch (e) { present = false; }
                if (present) return;
                const v = readOwn(udo, k);
                if (v === undefined) return;
                let item;
                try { item = ser(v, 1, st); } catch (e) { item = '[unreadable]'; }
                put(out, clip(k, 100), item);
                count += 1;
            };
            for (let i = 0; i < priority.length; i++) take(priority[i]);
            const keys = ownKeys(udo, maxKeys * 4);
            for (let i = 0; i < keys.length; i++) take(keys[i]);
            return out;
        };

        const scanTealium = () => {
            const utag = get(G, 'utag');
            let udo = isObject(utag) ? get(utag, 'data') : undefined;
            if (!isNonNullObject(udo) || isArray(udo)) udo = get(G, 'utag_data');
            if (!isNonNullObject(udo) || isArray(udo)) return;
            dataLayers.has_datalayer = true;
            dataLayers.tealium = true;
            setType('Tealium utag.data');
            put(dataLayers, 'tealium_data',
                serializeTealium(udo, LIMITS.tealiumKeys, TEALIUM_SKIP_PREFIXES, TEALIUM_PRIORITY));
            let evt = readOwn(udo, 'tealium_event');
            if (typeof evt !== 'string' || evt.length === 0) evt = readOwn(udo, 'ut.event');
            if (typeof evt === 'string' && evt.length > 0) {
                const data = serializeTealium(udo, 40, TEALIUM_EVENT_SKIP_PREFIXES, TEALIUM_PRIORITY);
                addEvent(evt, 'Tealium iQ', udo, data);
            }
        };

        const scanAdobe = () => {
            const dd = get(G, 'digitalData');
            if (isNonNullObject(dd)) {
                dataLayers.has_datalayer = true;
                dataLayers.digitalData = true;
                setType('Adobe digitalData');
                const list = readOwn(dd, 'event');
                if (isArray(list)) {
                    const n = lengthOf(list);
                    for (let i = 0; i < n && i < LIMITS.layerEntries && events.length < LIMITS.events; i++) {
                        const entry = readOwn(list, '' + i);
                        if (!isNonNullObject(entry) || entry === ACCESSOR) continue;
                        const info = readOwn(entry, 'eventInfo');
                        let name = isNonNullObject(info) ? readOwn(info, 'eventName') : undefined;
                        if (typeof name !== 'string') name = readOwn(entry, 'eventName');
                        if (typeof name !== 'string') name = readOwn(entry, 'event');
                        if (typeof name !== 'string') name = 'event';
                        addEvent(name, 'Adobe', entry, serializeMembers(entry, []));
                    }
                }
            }
            const acdl = get(G, 'adobeDataLayer');
            if (isArray(acdl)) {
                dataLayers.has_datalayer = true;
                setType('Adobe digitalData');
                const n = lengthOf(acdl);
                for (let i = 0; i < n && i < LIMITS.layerEntries && events.length < LIMITS.events; i++) {
                    const entry = readOwn(acdl, '' + i);
                    if (!isNonNullObject(entry) || entry === ACCESSOR || tagOf(entry) !== '[object Object]') continue;
                    const name = readOwn(entry, 'event');
                    if (typeof name === 'string') {
                        addEvent(name, 'Adobe Client Data Layer', entry, serializeMembers(entry, ['event']));
                    }
                }
            }
        };

        // ---- tag managers --------------------------------------------------------------------

        const tagManagers = {};

        const gtmIds = [];
        const addUnique = (list, value) => {
            for (let i = 0; i < list.length; i++) if (list[i] === value) return;
            push(list, value);
        };

        const scanTagManagers = () => {
            // Google Tag Manager: the runtime registers every loaded container and tag ID.
            const gtmRuntime = get(G, 'google_tag_manager');
            if (isObject(gtmRuntime)) {
                const keys = ownKeys(gtmRuntime, 200);
                for (let i = 0; i < keys.length; i++) {
                    const k = upper(keys[i]);
                    if (exec(/^GTM-[A-Z0-9]{1,20}$/, k)) addUnique(gtmIds, k);
                    else if (exec(/^(G|AW|UA|DC|GT)-[A-Z0-9-]{1,30}$/, k)) push(gtagIds, k);
                }
            }
            eachUrlMatch(/gtm\.js\?(?:[^#]*&)?id=(GTM-[A-Z0-9]{1,20})/i, (m) => addUnique(gtmIds, upper(m[1])));
            if (gtmIds.length > 0) {
                const list = [];
                for (let i = 0; i < gtmIds.length; i++) push(list, { id: gtmIds[i] });
                put(tagManagers, 'gtm', list);
            }

            // Tealium iQ: account and profile from the loader path (utag/<account>/<profile>/<env>/utag.js).
            const tealium = [];
            const seenTealium = [];
            const addTealium = (account, profile) => {
                if (typeof account !== 'string' || typeof profile !== 'string' || !account || !profile) return;
                const key = account + '/' + profile;
                for (let i = 0; i < seenTealium.length; i++) if (seenTealium[i] === key) return;
                push(seenTealium, key);
                push(tealium, { account: clip(account, 100), profile: clip(profile, 100) });
            };
            const utag = get(G, 'utag');
            const cfg = isObject(utag) ? get(utag, 'cfg') : undefined;
            if (isObject(cfg)) {
                const path = readOwn(cfg, 'path');
                const m = typeof path === 'string' ? exec(/utag\/([^/?#]+)\/([^/?#]+)\//, path) : null;
                if (m) addTealium(m[1], m[2]);
                const utid = readOwn(cfg, 'utid');
                const u = typeof utid === 'string' ? exec(/^([^/]+)\/([^/]+)/, utid) : null;
                if (u) addTealium(u[1], u[2]);
            }
            eachUrlMatch(/\/utag\/([^/?#]+)\/([^/?#]+)\/[^/?#]+\/utag(?:\.sync)?\.js/i, (m) => addTealium(m[1], m[2]));
            if (tealium.length === 0 && isObject(utag) && typeof get(utag, 'view') === 'function') {
                push(tealium, 'tealium');
            }
            if (tealium.length > 0) put(tagManagers, 'tealium', tealium);

            // Adobe Launch (and its predecessor DTM): the library URL names the property and environment.
            const launch = [];
            eachUrlMatch(/assets\.adobedtm\.com\/[^?#]*(?:launch-|satellitelib-)[^?#]*\.js/i,
                (m) => addUnique(launch, clip(m[0], 300)));
            if (launch.length === 0) {
                const sat = get(G, '_satellite');
                if (isObject(sat)) {
                    const prop = get(sat, 'property');
                    const name = isObject(prop) ? readOwn(prop, 'name') : undefined;
                    const named = typeof name === 'string' && name.length > 0;
                    push(launch, named ? 'Adobe Launch: ' + clip(name, 100) : 'Adobe Launch');
                }
            }
            if (launch.length > 0) put(tagManagers, 'adobe_launch', launch);
        };

        // ---- analytics products --------------------------------------------------------------

        const analytics = {};
        const analyticsIds = []; // [product key, [ids]] in order of discovery
        const found = (key, id) => {
            let list = null;
            for (let i = 0; i < analyticsIds.length; i++) if (analyticsIds[i][0] === key) list = analyticsIds[i][1];
            if (list === null) {
                list = [];
                push(analyticsIds, [key, list]);
            }
            if (typeof id === 'number' && id === id) id = '' + id;
            if (typeof id === 'string' && id.length > 0) addUnique(list, clip(id, 100));
        };
        const detected = (key) => found(key, null);

        const GTAG_KEYS = [['G-', 'google_analytics_4'], ['UA-', 'google_analytics'], ['AW-', 'google_ads']];
        const addGtagId = (raw) => {
            const id = upper(raw);
            for (let i = 0; i < GTAG_KEYS.length; i++) {
                if (startsWith(id, GTAG_KEYS[i][0]) && exec(/^[A-Z]{1,3}-[A-Z0-9-]{2,30}$/, id)) {
                    found(GTAG_KEYS[i][1], id);
                }
            }
        };

        const numericKeys = (obj, max) => {
            const out = [];
            const keys = ownKeys(obj, max);
            for (let i = 0; i < keys.length; i++) if (exec(/^\d{3,20}$/, keys[i])) push(out, keys[i]);
            return out;
        };

        const scanAnalytics = () => {
            // Google tag IDs: runtime registry, gtag('config') commands, loader and collection URLs.
            for (let i = 0; i < gtagIds.length; i++) addGtagId(gtagIds[i]);
            eachUrlMatch(/\/gtag\/js\?(?:[^#]*&)?id=((?:G|AW|UA)-[A-Z0-9-]{2,30})/i, (m) => addGtagId(m[1]));
            eachUrlMatch(/(?:google-analytics\.com|analytics\.google\.com)\/g\/collect\?(?:[^#]*&)?tid=(G-\w{2,30})/i,
                (m) => addGtagId(m[1]));
            if (anyUrlContains(['google-analytics.com/analytics.js', 'google-analytics.com/ga.js'])
                || hasGlobal('GoogleAnalyticsObject')) detected('google_analytics');

            // Meta Pixel
            const fbq = get(G, 'fbq');
            if (isObject(fbq)) {
                const inst = get(fbq, 'instance');
                const byId = isObject(inst) ? readOwn(inst, 'pixelsByID') : undefined;
                const ids = isObject(byId) ? numericKeys(byId, 50) : [];
                for (let i = 0; i < ids.length; i++) found('meta_pixel', ids[i]);
                detected('meta_pixel');
            }
            eachUrlMatch(/connect\.facebook\.net\/signals\/config\/(\d{3,20})/i, (m) => found('meta_pixel', m[1]));
            eachUrlMatch(/facebook\.com\/tr\/?\?(?:[^#]*&)?id=(\d{3,20})/i, (m) => found('meta_pixel', m[1]));
            if (anyUrlContains(['connect.facebook.net/'])) detected('meta_pixel');

            // TikTok Pixel
            const ttq = get(G, 'ttq');
            if (isObject(ttq)) {
                const inst = readOwn(ttq, '_i');
                const keys = isObject(inst) ? ownKeys(inst, 20) : [];
                for (let i = 0; i < keys.length; i++) {
                    if (exec(/^[A-Z0-9]{8,40}$/i, keys[i])) found('tiktok_pixel', keys[i]);
                }
                detected('tiktok_pixel');
            }
            eachUrlMatch(/analytics\.tiktok\.com\/[^#]*[?&]sdkid=([A-Z0-9]{4,40})/i,
                (m) => found('tiktok_pixel', m[1]));

            // LinkedIn Insight
            const liId = get(G, '_linkedin_partner_id');
            if (typeof liId === 'string' || typeof liId === 'number') found('linkedin_insight', text(liId, 40));
            const liIds = get(G, '_linkedin_data_partner_ids');
            if (isArray(liIds)) {
                for (let i = 0; i < lengthOf(liIds) && i < 20; i++) {
                    found('linkedin_insight', text(readOwn(liIds, '' + i), 40));
                }
            }
            if (typeof get(G, 'lintrk') === 'function' || anyUrlContains(['snap.licdn.com/li.lms-analytics'])) {
                detected('linkedin_insight');
            }

            // Microsoft Advertising (UET)
            eachUrlMatch(/bat\.bing\.com\/action\/[^#]*[?&]ti=(\d{3,20})/i, (m) => found('microsoft_ads', m[1]));
            if (hasGlobal('uetq') || anyUrlContains(['bat.bing.com/bat.js'])) detected('microsoft_ads');

            // Hotjar
            const hjs = get(G, '_hjSettings');
            if (isObject(hjs)) found('hotjar', text(readOwn(hjs, 'hjid'), 40));
            eachUrlMatch(/static\.hotjar\.com\/c\/hotjar-(\d{3,20})\.js/i, (m) => found('hotjar', m[1]));
            if (typeof get(G, 'hj') === 'function') detected('hotjar');

            // ContentSquare: the project ID, when the page exposes it.
            const csConf = get(G, 'CS_CONF');
            if (isObject(csConf)) found('contentsquare', text(readOwn(csConf, 'projectId'), 40));
            eachUrlMatch(/c\.contentsquare\.net\/[^#]*[?&]pid=(\d{1,20})/i, (m) => found('contentsquare', m[1]));
            if (hasGlobal('_uxa') || anyUrlContains(['t.contentsquare.net/uxa/'])) detected('contentsquare');

            // Heap
            const heap = get(G, 'heap');
            if (isObject(heap)) {
                found('heap_analytics', text(readOwn(heap, 'appid'), 40));
                detected('heap_analytics');
            }
            eachUrlMatch(/heapanalytics\.com\/js\/heap-(\d{3,20})\.js/i, (m) => found('heap_analytics', m[1]));

            // Segment: the write key is public by design (it is in the loader URL).
            const seg = get(G, 'analytics');
            const segLoaded = isObject(seg)
                && (readOwn(seg, 'SNIPPET_VERSION') !== undefined || readOwn(seg, '_writeKey') !== undefined);
            if (segLoaded) {
                found('segment', text(readOwn(seg, '_writeKey'), 80));
                detected('segment');
            }
            eachUrlMatch(/cdn\.segment\.com\/analytics\.js\/v1\/([A-Za-z0-9]{4,80})\//, (m) => found('segment', m[1]));

            // Adobe Analytics: report suite IDs.
            const sAccount = get(G, 's_account');
            if (typeof sAccount === 'string') found('adobe_analytics', clip(sAccount, 100));
            const s = get(G, 's');
            if (isObject(s) && typeof readOwn(s, 't') === 'function') {
                found('adobe_analytics', text(readOwn(s, 'account'), 100));
                detected('adobe_analytics');
            }
            eachUrlMatch(/\/b\/ss\/([^/?#]{2,100})\//i, (m) => found('adobe_analytics', m[1]));
            if (hasGlobal('AppMeasurement')) detected('adobe_analytics');

            // FullStory, Clarity, VWO, Optimizely and a few more by their globals and loader URLs.
            const fsOrg = get(G, '_fs_org');
            if (typeof fsOrg === 'string') found('fullstory', clip(fsOrg, 40));
            if (hasGlobal('FS') && hasGlobal('_fs_namespace')) detected('fullstory');
            eachUrlMatch(/clarity\.ms\/tag\/([a-z0-9]{4,40})/i, (m) => found('microsoft_clarity', m[1]));
            if (typeof get(G, 'clarity') === 'function') detected('microsoft_clarity');
            const vwoAcc = get(G, '_vwo_acc_id');
            if (typeof vwoAcc === 'string' || typeof vwoAcc === 'number') found('vwo', text(vwoAcc, 40));
            if (hasGlobal('_vwo_code') || hasGlobal('VWO')) detected('vwo');
            eachUrlMatch(/cdn\.optimizely\.com\/js\/(\d{3,20})\.js/i, (m) => found('optimizely', m[1]));
            if (hasGlobal('optimizely')) detected('optimizely');
            if (isObject(get(G, 'amplitude')) || anyUrlContains(['cdn.amplitude.com'])) detected('amplitude');
            if (isObject(get(G, 'mixpanel')) || anyUrlContains(['cdn.mxpnl.com'])) detected('mixpanel');
            if (hasGlobal('Matomo') || hasGlobal('Piwik') || anyUrlContains(['/matomo.js', '/piwik.js'])) {
                detected('matomo');
            }
            if (typeof get(G, 'pintrk') === 'function') detected('pinterest_tag');
            if (typeof get(G, 'snaptr') === 'function') detected('snapchat_pixel');
            if (typeof get(G, 'twq') === 'function') detected('twitter_pixel');

            for (let i = 0; i < analyticsIds.length; i++) {
                const ids = analyticsIds[i][1];
                const items = [];
                for (let j = 0; j < ids.length && j < 20; j++) push(items, { id: ids[j] });
                if (items.length === 0) push(items, { id: 'Detected' });
                put(analytics, analyticsIds[i][0], items);
            }
        };

        // ---- consent-management platforms ---------------------------------------------------

        // [name, globals, banner selectors, loader URL parts, cookie names]. First match wins:
        // globals and banners are tried for every platform before any loader URL, and cookies last
        // (a cookie can outlive a platform the site has since dropped).
        const CMPS = [
            ['OneTrust', ['OneTrust', 'OnetrustActiveGroups', 'OptanonActiveGroups', 'Optanon'],
                ['#onetrust-consent-sdk', '#onetrust-banner-sdk', '#onetrust-pc-sdk'],
                ['cdn.cookielaw.org', 'optanon.blob.core.windows.net', 'otsdkstub.js', 'otbannersdk.js',
                    'cookiepro.com'],
                ['OptanonConsent', 'OptanonAlertBoxClosed']],
            ['Cookiebot', ['Cookiebot'], ['#CybotCookiebotDialog', '#CookiebotWidget'],
                ['consent.cookiebot.com', 'consent.cookiebot.eu'], ['CookieConsent']],
            ['Tealium Consent Manager', [() => isObject(get(get(G, 'utag'), 'gdpr'))],
                ['#__tealiumGDPRecModal', '#__tealiumGDPRcpPrefs', '#__tealiumImplicitmodal'], [], ['CONSENTMGR']],
            ['Didomi', ['Didomi', 'didomiOnReady', 'didomiConfig'], ['#didomi-host', '#didomi-notice'],
                ['sdk.privacy-center.org'], ['didomi_token']],
            ['Usercentrics', ['UC_UI', 'usercentrics', 'UC_UI_IS_RENDERED'],
                ['#usercentrics-root', '#usercentrics-cmp-ui', '#uc-center-container'],
                ['app.usercentrics.eu', 'web.cmp.usercentrics.eu', 'privacy-proxy.usercentrics.eu'], []],
            ['TrustArc', ['truste', 'PrivacyManagerAPI'],
                ['#truste-consent-track', '#teconsent', '#truste-consent-content', '#consent_blackbar'],
                ['consent.trustarc.com', 'consent.truste.com', 'consent-pref.trustarc.com'],
                ['notice_behavior', 'notice_gdpr_prefs', 'cmapi_cookie_privacy']],
            ['Quantcast Choice', [], ['#qc-cmp2-container', '#qc-cmp2-ui', '#qc-cmp2-main'],
                ['quantcast.mgr.consensu.org', 'cmp.quantcast.com', 'cmp.inmobi.com'], []],
            ['Osano', ['Osano'], ['.osano-cm-window', '.osano-cm-dialog'], ['cmp.osano.com'],
                ['osano_consentmanager', 'osano_consentmanager_uuid']],
            ['Sourcepoint', ['_sp_', '_sp_queue'], ['[id^="sp_message_container_"]'],
                ['cdn.privacy-mgmt.com', 'sourcepoint.mgr.consensu.org'], []],
            ['CookieYes', ['getCkyConsent', 'cookieyes'], ['#cookie-law-info-bar', '.cky-consent-container'],
                ['cdn-cookieyes.com'], ['cookieyes-consent']],
            ['Termly', ['Termly'], ['#termly-code-snippet-support'], ['app.termly.io'], []],
            ['iubenda', ['_iub'], ['#iubenda-cs-banner'], ['cdn.iubenda.com'], []],
            ['Complianz', ['complianz'], ['#cmplz-cookiebanner-container', '.cmplz-cookiebanner'], [],
                ['cmplz_banner-status']],
            ['Borlabs Cookie', ['BorlabsCookie'], ['#BorlabsCookieBox'], [], ['borlabs-cookie']],
            ['Axeptio', ['axeptioSettings'], ['#axeptio_overlay'], ['static.axept.io'], ['axeptio_cookies']],
            ['Cookie Information', ['CookieInformation'], ['#coiOverlay', '#coi-banner-wrapper'],
                ['policy.app.cookieinformation.com'], ['CookieInformationConsent']],
            ['Ketch', ['ketch'], [], ['global.ketchcdn.com'], []],
            ['Civic Cookie Control', ['CookieControl'], ['#ccc'], ['cc.cdn.civiccomputing.com'], []],
            ['Commanders Act TrustCommander', [() => isObject(get(get(G, 'tC'), 'privacy'))], [],
                ['cdn.trustcommander.net'], ['TC_PRIVACY']],
            ['consentmanager.net', [], ['#cmpbox', '#cmpwrapper'],
                ['delivery.consentmanager.net', 'cdn.consentmanager.net'], []],
            ['Crownpeak (Evidon)', ['evidon'], ['#_evidon_banner'], ['c.evidon.com'], ['_evidon_consent_cookie']],
            ['CookieFirst', ['CookieFirst'], [], ['consent.cookiefirst.com'], ['cookiefirst-consent']],
            ['CookieHub', ['cookiehub'], [], ['cookiehub.net', 'cdn.cookiehub.eu'], []],
            ['Cookie Script', ['CookieScript'], ['#cookiescript_injected'], ['cdn.cookie-script.com'],
                ['CookieScriptConsent']],
            ['Transcend', ['airgap', 'transcend'], [], ['transcend-cdn.com'], []],
            ['Securiti', [], [], ['cdn-prod.securiti.ai'], []],
            ['Google Funding Choices', [], ['.fc-consent-root'], ['fundingchoicesmessages.google.com'], ['FCCDCF']],
            ['LiveRamp Privacy Manager', [], [], ['gdpr-wrapper.privacymanager.io', 'gdpr.privacymanager.io'], []],
            ['HubSpot Cookie Banner', [], ['#hs-eu-cookie-confirmation'], [], []],
            ['tarteaucitron', ['tarteaucitron'], ['#tarteaucitronRoot'], [], []],
            ['Klaro', ['klaro', 'klaroConfig'], ['#klaro'], [], []],
            ['Cookie Notice', [], ['#cookie-notice'], [], ['cookie_notice_accepted']],
            ['CookieConsent', [() => typeof get(get(G, 'cookieconsent'), 'initialise') === 'function'],
                ['.cc-window'], [], []],
            // Any other platform that implements the IAB frameworks' page interface.
            ['IAB TCF CMP', ['__tcfapi', '__cmp'], [], [], []],
            ['IAB GPP CMP', ['__gpp'], [], [], []],
        ];

        const detectConsent = () => {
            for (let i = 0; i < CMPS.length; i++) {
                const name = CMPS[i][0];
                const globals = CMPS[i][1];
                const selectors = CMPS[i][2];
                for (let j = 0; j < globals.length; j++) {
                    const g = globals[j];
                    if (typeof g === 'function' ? g() : hasGlobal(g)) return name;
                }
                for (let j = 0; j < selectors.length; j++) if (hasSelector(selectors[j])) return name;
            }
            for (let i = 0; i < CMPS.length; i++) if (anyUrlContains(CMPS[i][3])) return CMPS[i][0];
            for (let i = 0; i < CMPS.length; i++) {
                const cookies = CMPS[i][4];
                for (let j = 0; j < cookies.length; j++) {
                    for (let k = 0; k < cookieNames.length; k++) if (cookieNames[k] === cookies[j]) return CMPS[i][0];
                }
            }
            return null;
        };

        // ---- assemble -----------------------------------------------------------------------

        const consent = { detected: false, provider: null, page_url: pageUrl };
        // Cheap, decisive sections first, so a page that eats the time budget still reports them.
        const steps = [
            () => {
                const provider = detectConsent();
                if (provider) {
                    consent.detected = true;
                    consent.provider = provider;
                }
            },
            scanTagManagers, scanGtm, scanTealium, scanAdobe, scanAnalytics,
        ];
        for (let i = 0; i < steps.length; i++) {
            if (outOfTime()) break;
            try { steps[i](); } catch (e) { /* the other sections still report */ }
        }

        const result = {
            events,
            consent,
            data_layers: dataLayers,
            tag_managers: tagManagers,
            analytics,
        };
        // The caller awaits this value: an own, non-enumerable "then" keeps a page that defined
        // Object.prototype.then from turning the result into a never-settling thenable.
        try {
            Object.defineProperty(result, 'then', { value: undefined, enumerable: false });
        } catch (e) { /* the usual case: nothing on the prototype to shadow */ }
        return result;
    } catch (e) {
        return emptyResult();
    }
})
