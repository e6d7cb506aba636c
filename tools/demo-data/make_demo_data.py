#!/usr/bin/env python3
"""Generates the demo data set that the standalone fake network serves.

    make_demo_data.py --out DIR --base-url http://127.0.0.1:PORT \
        --game-jar test-game.jar --agent-jar test-agent.jar [--game-main-class C] \
        [--home HOME --java /path/to/java] [--load] [--extra-files N]

Writes into DIR:
  network.json   accounts, the content documents, server statuses and extra file routes;
                 the fake network reads it on POST /__control/load
  launcher.env   the configuration variables that point the launcher at BASE_URL
  ...            every file the documents name, served by the fake network under /files/

With --load it then asks the fake network at BASE_URL to read network.json (POST
/__control/load); the network must have been started with --data DIR. With --home it also
writes HOME/.tarnvel_launcher/settings.json (unless one exists) with
javaPath set to --java, so a launcher started with ALLOW_EXTERNAL_JAVA=1 runs the game on
the machine's Java.

Every byte is generated here from fixed inputs (no clock, no randomness), so two runs with
the same base address and jars give the same files. The documents carry BASE_URL in their
addresses, and the version metadata is hashed after that, so the set is generated for the
address the network already listens on. Python 3 standard library only.
"""

import argparse
import hashlib
import io
import json
import math
import os
import struct
import sys
import urllib.request
import zipfile
import zlib

# Route paths of the fake network (tools/fake-network/fake_network.hpp).
LOGIN_PATH = "/api/v1/launcher/auth/login"
REGISTER_PATH = "/auth/register"
ME_PATH = "/api/v1/launcher/auth/me"
HWID_PATH = "/api/v1/launcher/hwid"
GML_SIGNIN_PATH = "/api/v1/integrations/auth/signin"
NEWS_PATH = "/api/v1/news"
ASSEMBLIES_PATH = "/launcher/assemblies-manifest"
OPTIONAL_MODS_PATH = "/api/v1/launcher/optional-mods"
# The launcher fetches the agent from this fixed path under AUTHLIB_INJECTOR_BASE_URL.
AGENT_RELEASE_PATH = ("/Gml-Launcher/Gml.Authlib.Injector/releases/download/"
                      "authlib-injector-1.2.5-alpha-1/authlib-injector-1.2.5-alpha-1.jar")

DEMO_PASSWORD = "tarnvel-demo"
DEMO_TOTP = "123456"
ZIP_TIME = (2024, 1, 1, 0, 0, 0)


# ---------------------------------------------------------------- small file makers

def sha256(data):
    return hashlib.sha256(data).hexdigest()


def zip_bytes(entries):
    """A ZIP (jar) with fixed timestamps: entries is a list of (name, bytes or str)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data.encode() if isinstance(data, str) else data)
    return out.getvalue()


def tiny_jar(group, artifact, version, extra=()):
    manifest = "Manifest-Version: 1.0\r\nImplementation-Title: %s\r\n" \
               "Implementation-Version: %s\r\n\r\n" % (artifact, version)
    entries = [("META-INF/MANIFEST.MF", manifest),
               ("%s/%s.properties" % (group.replace(".", "/"), artifact),
                "artifact=%s:%s:%s\n" % (group, artifact, version))]
    return zip_bytes(entries + list(extra))


def png(width, height, pixel, scale=1):
    """An RGB PNG; pixel(x, y) gives (r, g, b) in 0..255 for each scale x scale block."""
    rows = bytearray()
    for by in range(0, height, scale):
        row = bytearray()
        for bx in range(0, width, scale):
            r, g, b = pixel(bx, by)
            row += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))),
                          max(0, min(255, int(b))))) * min(scale, width - bx)
        for _ in range(min(scale, height - by)):
            rows.append(0)
            rows += row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def landscape(width, height, sky_top, sky_bottom, hills, sun, seed):
    """A pixel-art landscape: a sky gradient, a sun, layered hills in steps of 8 pixels,
    drawn in blocks of 4 x 4 pixels."""
    sun_x, sun_y, sun_r = sun[0] * width, sun[1] * height, sun[2] * height

    def ridge(layer, x):
        base, amp, freq, _ = hills[layer]
        step = x - x % 8
        return height * (base - amp * (0.6 * math.sin(step * freq + seed + layer) +
                                        0.4 * math.sin(step * freq * 2.7 + seed * 1.7)))

    ridges = [[ridge(layer, x) for x in range(width)] for layer in range(len(hills))]
    block = 4 if width >= 64 else 1

    def pixel(x, y):
        colour = mix(sky_top, sky_bottom, y / height)
        d = math.hypot(x - sun_x, y - sun_y)
        if d < sun_r:
            colour = mix((255, 236, 179), colour, (d / sun_r) ** 4)
        elif d < sun_r * 2.2:
            colour = mix(colour, (255, 210, 160), 0.25 * (1 - (d - sun_r) / (sun_r * 1.2)))
        for layer in range(len(hills)):
            top = ridges[layer][x]
            if y >= top:
                shade = hills[layer][3]
                depth = (y - top) / height
                colour = mix(shade, (10, 8, 20), depth * 1.6)
                if y - top < 8:  # a lighter rim, as grass on a block
                    colour = mix(colour, (170, 230, 140), 0.35)
        return colour

    return png(width, height, pixel, block)


def svg_icon(glyph, background, foreground):
    return ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
            "viewBox=\"0 0 128 128\">"
            "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
            "<stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"#1b1530\"/>"
            "</linearGradient></defs>"
            "<rect width=\"128\" height=\"128\" rx=\"24\" fill=\"url(#g)\"/>"
            "%s</svg>\n" % (background, glyph.replace("FG", foreground)))


ICON_GLYPHS = {
    "compass": "<circle cx=\"64\" cy=\"64\" r=\"38\" fill=\"none\" stroke=\"FG\" stroke-width=\"8\"/>"
               "<path d=\"M64 34 L76 64 L64 94 L52 64 Z\" fill=\"FG\"/>",
    "sun": "<circle cx=\"64\" cy=\"64\" r=\"22\" fill=\"FG\"/>"
           "<g stroke=\"FG\" stroke-width=\"8\" stroke-linecap=\"round\">"
           "<path d=\"M64 18v12M64 98v12M18 64h12M98 64h12M31 31l9 9M88 88l9 9M31 97l9-9M88 40l9-9\"/></g>",
    "cube": "<path d=\"M64 24 L100 44 L100 84 L64 104 L28 84 L28 44 Z\" fill=\"none\" stroke=\"FG\" "
            "stroke-width=\"8\" stroke-linejoin=\"round\"/><path d=\"M28 44 L64 64 L100 44 M64 64 V104\" "
            "fill=\"none\" stroke=\"FG\" stroke-width=\"8\" stroke-linejoin=\"round\"/>",
    "note": "<path d=\"M50 92 V38 L94 28 V82\" fill=\"none\" stroke=\"FG\" stroke-width=\"8\" "
            "stroke-linejoin=\"round\"/><circle cx=\"40\" cy=\"92\" r=\"12\" fill=\"FG\"/>"
            "<circle cx=\"84\" cy=\"82\" r=\"12\" fill=\"FG\"/>",
}


def news_svg(seed):
    """A floating island of blocks over a violet dusk; no text (the page writes the title).

    The island keeps to the right half: the news card writes its title and summary over the
    lower left of the picture."""
    blocks = []
    for column in range(7):
        depth = 1 + (column * 7 + seed) % 3 if 0 < column < 6 else 1
        for row in range(depth):
            colour = ("#6fbf73", "#7a5230", "#5b3b22", "#4a2f1b")[min(row, 3)]
            blocks.append("<rect x=\"%d\" y=\"%d\" width=\"36\" height=\"36\" fill=\"%s\" "
                          "stroke=\"#1b1530\" stroke-width=\"2\"/>"
                          % (380 + 36 * column, 150 + 36 * row, colour))
    stars = "".join("<rect x=\"%d\" y=\"%d\" width=\"4\" height=\"4\" fill=\"#e9dcff\"/>"
                    % ((37 * i * (seed + 3)) % 620 + 10, (53 * i + seed * 11) % 120 + 10)
                    for i in range(1, 24))
    return ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"300\" "
            "viewBox=\"0 0 640 300\"><defs><linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"0\" "
            "y2=\"1\"><stop offset=\"0\" stop-color=\"#140f2a\"/><stop offset=\"1\" "
            "stop-color=\"#4b2c7a\"/></linearGradient></defs>"
            "<rect width=\"640\" height=\"300\" fill=\"url(#bg)\"/>%s"
            "<rect x=\"390\" y=\"110\" width=\"20\" height=\"40\" fill=\"#5b3b22\"/>"
            "<rect x=\"370\" y=\"80\" width=\"60\" height=\"40\" fill=\"#3f8f4a\"/>%s</svg>\n"
            % (stars, "".join(blocks)))


# ---------------------------------------------------------------- the data set

class DataSet:
    def __init__(self, out, base_url):
        self.out = out
        self.base = base_url.rstrip("/")
        self.routes = {}

    def write(self, rel, data):
        """Writes DIR/rel and gives its address, SHA-256 and size."""
        if isinstance(data, str):
            data = data.encode()
        path = os.path.join(self.out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return {"url": self.url(rel), "sha256": sha256(data), "size": len(data)}

    def url(self, rel):
        return "%s/files/%s" % (self.base, rel)


SERVERS = [
    # key, name, display name, loader, game version, players (None: offline), art
    {"key": "survival", "name": "Survival 1.20.1", "serverName": "Survival",
     "description": "A calm survival world with towns, trade and seasons.",
     "loader": "fabric", "mc": "1.20.1", "version": "2.4.0", "port": "25565",
     "players": (37, 200),
     "art": ((58, 36, 120), (255, 150, 120), ((0.72, 0.08, 0.02, (74, 52, 140)),
                                              (0.82, 0.06, 0.015, (46, 96, 70))),
             (0.74, 0.34, 0.11), 1.0)},
    {"key": "creative", "name": "Creative 1.20.1", "serverName": "Creative",
     "description": "Build anything: flat plots, WorldEdit and no mobs.",
     "loader": "fabric", "mc": "1.20.1", "version": "1.9.2", "port": "25566",
     "players": (4, 50),
     "art": ((20, 60, 130), (140, 200, 255), ((0.70, 0.05, 0.025, (60, 110, 160)),
                                              (0.85, 0.03, 0.02, (70, 140, 80))),
             (0.2, 0.25, 0.09), 2.0)},
    {"key": "skyblock", "name": "Skyblock 1.19.4", "serverName": "Skyblock",
     "description": "One island, one tree, and the void below. Closed for maintenance.",
     "loader": "forge", "mc": "1.19.4", "version": "0.8.0", "port": "25567",
     "players": None,
     "art": ((12, 10, 34), (80, 50, 120), ((0.78, 0.12, 0.01, (40, 30, 70)),),
             (0.5, 0.22, 0.07), 3.0)},
]

LOG_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Configuration status="WARN">
  <Appenders><Console name="SysOut" target="SYSTEM_OUT"/></Appenders>
  <Loggers><Root level="info"><AppenderRef ref="SysOut"/></Root></Loggers>
</Configuration>
"""

ASSETS = [
    ("icons/icon_16x16.png", None),
    ("minecraft/lang/en_us.json", '{"menu.singleplayer": "Singleplayer"}\n'),
    ("minecraft/lang/ru_ru.json", '{"menu.singleplayer": "\\u041e\\u0434\\u0438\\u043d\\u043e\\u0447\\u043d\\u0430\\u044f"}\n'),
    ("minecraft/sounds/ambient/cave/cave1.ogg", "OggS demo cave sound\n"),
]


def make_assets(ds):
    """The shared asset index and its objects; objects are named by their SHA-1."""
    objects = {}
    for name, body in ASSETS:
        data = body.encode() if body else landscape(16, 16, (90, 60, 170), (200, 150, 255),
                                                    ((0.7, 0.1, 0.1, (60, 140, 70)),),
                                                    (0.3, 0.3, 0.15), 0.5)
        digest = hashlib.sha1(data).hexdigest()
        ds.write("assets/objects/%s/%s" % (digest[:2], digest), data)
        objects[name] = {"hash": digest, "size": len(data)}
    return ds.write("assets/indexes/demo-5.json",
                    json.dumps({"objects": objects}, indent=2, sort_keys=True) + "\n")


def library(ds, root, name, rules=None):
    """A library with a download record, stored below the assembly's libraries/ folder."""
    parts = name.split(":")
    group, artifact, version = parts[0], parts[1], parts[2]
    classifier = parts[3] if len(parts) > 3 else ""
    rel = "%s/%s/%s/%s-%s%s.jar" % (group.replace(".", "/"), artifact, version, artifact, version,
                                    "-" + classifier if classifier else "")
    extra = []
    if classifier.startswith("natives-"):
        # What a natives jar holds: the native library itself (here a text stand-in).
        extra = [("lib%s-%s.dylib" % (artifact, classifier), "demo native library %s\n" % name)]
    entry = ds.write("%s/libraries/%s" % (root, rel), tiny_jar(group, artifact, version, extra))
    artifact_record = dict(entry, path=rel)
    record = {"name": name, "downloads": {"artifact": artifact_record}}
    if rules:
        record["rules"] = rules
    return record


def os_rule(name):
    return [{"action": "allow", "os": {"name": name}}]


def make_assembly(ds, server, game_jar, main_class, asset_index, extra_files=0):
    key = server["key"]
    root = "assemblies/%s" % key
    build_url = ds.url(root)
    version_id = "%s-%s" % (server["loader"], server["mc"])

    client = ds.write("%s/versions/%s/client.jar" % (root, version_id), game_jar)
    log_file = ds.write("%s/assets/log_configs/client-1.12.xml" % root, LOG_CONFIG)
    libraries = [
        library(ds, root, "com.tarnvel.demo:demo-core:1.0.0"),
        library(ds, root, "org.lwjgl:lwjgl:3.3.1"),
        library(ds, root, "org.lwjgl:lwjgl:3.3.1:natives-macos", os_rule("osx")),
        # Meant for other systems: the install leaves them out.
        library(ds, root, "org.lwjgl:lwjgl:3.3.1:natives-windows", os_rule("windows")),
        library(ds, root, "org.lwjgl:lwjgl:3.3.1:natives-linux", os_rule("linux")),
    ]
    # A loader library named by its Maven coordinate and a repository address.
    loader_name = "net.%s.demo:%s-loader:0.15.0" % (server["loader"], server["loader"])
    group, artifact, version = loader_name.split(":")
    loader_rel = "%s/%s/%s/%s-%s.jar" % (group.replace(".", "/"), artifact, version, artifact,
                                         version)
    loader = ds.write("%s/maven/%s" % (root, loader_rel), tiny_jar(group, artifact, version))
    libraries.append({"name": loader_name, "url": ds.url("%s/maven/" % root),
                      "sha256": loader["sha256"], "size": loader["size"]})

    metadata = {
        "id": version_id,
        "type": "release",
        "mainClass": main_class,
        "minimumLauncherVersion": 21,
        "releaseTime": "2024-01-01T00:00:00+00:00",
        "javaVersion": {"component": "java-runtime-gamma", "majorVersion": 17},
        "arguments": {
            "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                     "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                     "--assetIndex", "${assets_index_name}", "--versionType", "${version_type}"],
            "jvm": ["-Djava.library.path=${natives_directory}",
                    "-Dminecraft.launcher.brand=${launcher_name}",
                    "-Dminecraft.launcher.version=${launcher_version}",
                    "-cp", "${classpath}"],
        },
        "downloads": {"client": client},
        "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}",
                               "file": dict(log_file, id="client-1.12.xml"),
                               "type": "log4j2-xml"}},
        "assetIndex": dict(asset_index, id="demo-5", totalSize=0),
        "assets": "demo-5",
        "libraries": libraries,
    }
    metadata_rel = "versions/%s/%s.json" % (version_id, version_id)
    metadata_file = ds.write("%s/%s" % (root, metadata_rel),
                             json.dumps(metadata, indent=2) + "\n")
    config = ds.write("%s/config/%s-launcher.cfg" % (root, key),
                      "server=%s\nversion=%s\n" % (server["serverName"], server["version"]))

    # Paths carry the build address's path so the launcher strips it (as real builds do).
    prefix = "files/%s/" % root
    assembly_manifest = {
        "version": server["version"],
        "payload": {
            "files": [dict(metadata_file, path=prefix + metadata_rel),
                      dict(config, path=prefix + "config/%s-launcher.cfg" % key)],
            "directory_policy": {"managed": ["libraries", "versions"], "cleanup": True},
        },
    }
    ds.write("%s/assembly/manifest.json" % root, json.dumps(assembly_manifest, indent=2) + "\n")

    game_files = [
        ("options.txt", "lang:en_us\nrenderDistance:8\nguiScale:2\n"),
        ("config/%s-client.toml" % key, "[client]\nshowHud = true\nserver = \"%s\"\n"
         % server["serverName"]),
        ("mods/%s-core-%s.jar" % (key, server["version"]),
         tiny_jar("com.tarnvel.demo", "%s-core" % key, server["version"],
                  [("fabric.mod.json", json.dumps({"id": "%s_core" % key,
                                                    "version": server["version"]}))])),
    ]
    # A real-size assembly for benchmarks: many small files, each with its digest and size.
    for n in range(extra_files):
        game_files.append(("extra/%02d/file-%05d.txt" % (n % 64, n),
                           "extra file %d of %s\n" % (n, key)))
    entries = []
    for rel, data in game_files:
        entries.append(dict(ds.write("%s/game/%s" % (root, rel), data), path="game/" + rel))
    game_manifest = {
        "version": 1,
        "payload": {
            "files": entries,
            "directory_policy": {"root": "game", "managed": ["mods"], "seed": ["options.txt"],
                                 "cleanup": True},
        },
    }
    ds.write("%s/game/manifest.tvl" % root, json.dumps(game_manifest, indent=2) + "\n")

    art = server["art"]
    image = ds.write("images/servers/%s.png" % key,
                     landscape(480, 270, art[0], art[1], art[2], art[3], art[4]))
    return {
        "name": server["name"],
        "serverName": server["serverName"],
        "description": server["description"],
        "loader": server["loader"],
        "minecraftVersion": server["mc"],
        "version": server["version"],
        "imageUrl": image["url"],
        "requiredRoleId": None,
        "manifestUrl": ds.url("%s/assembly/manifest.json" % root),
        "buildUrl": build_url,
        "onlineHost": "%s.demo.tarnvel.test" % key,
        "onlinePort": server["port"],
    }


MODS = [
    # id, title, description, category, icon, colour, servers (None: every server), extra
    ("minimap", "Minimap", "A small map in the corner with waypoints.", "interface",
     "compass", "#7c4dff", None, {}),
    ("soft-shadows", "Soft Shadows", "Gentle light and shadows for calm evenings.", "visual",
     "sun", "#ff8a65", ["survival"], {}),
    ("worldedit", "WorldEdit", "Select, copy and paste whole regions.", "building",
     "cube", "#4fc3f7", ["creative"], {}),
    ("ambient-sounds", "Ambient Sounds", "Birds, wind and water; installed once, then yours.",
     "audio", "note", "#81c784", ["survival", "creative"], {"installOnce": True}),
]


def make_mods(ds):
    items = []
    for mod_id, title, description, category, icon, colour, servers, extra in MODS:
        icon_file = ds.write("images/mods/%s.svg" % mod_id,
                             svg_icon(ICON_GLYPHS[icon], colour, "#f4ecff"))
        jar_name = "%s-1.0.0.jar" % mod_id
        jar = ds.write("optional-mods/%s" % jar_name,
                       tiny_jar("com.tarnvel.demo.mods", mod_id, "1.0.0",
                                [("fabric.mod.json", json.dumps({"id": mod_id.replace("-", "_"),
                                                                  "version": "1.0.0"}))]))
        item = {"id": mod_id, "title": title, "description": description, "category": category,
                "imageUrl": icon_file["url"], "profiles": servers,
                "files": [dict(jar, path=jar_name)]}
        item.update(extra)
        items.append(item)
    return {"items": items}


NEWS = [
    (3, "Skyblock is down for maintenance",
     "The island generator gets a rewrite.",
     "Skyblock is closed while we rebuild the island generator. Your islands are saved and "
     "will be back next week.", "svg", 2, "2024-03-18T09:30:00Z"),
    (2, "Season two opens on Survival",
     "New lands, a fresh economy and seasons.",
     "The second season of Survival starts this weekend: new lands in the east, a market in "
     "every town and four seasons that change the crops.", "png",
     ((40, 24, 90), (255, 170, 110), ((0.66, 0.1, 0.018, (88, 60, 150)),
                                      (0.8, 0.07, 0.012, (52, 110, 72))),
      (0.3, 0.3, 0.1), 4.0), "2024-03-09T18:00:00Z"),
    (1, "Welcome to the Tarnvel demo",
     "Everything here runs on your own machine.",
     "This launcher talks to a small network on 127.0.0.1: sign in as demo, pick a server, "
     "choose optional mods and press Play to start the test game.", "png",
     ((16, 40, 110), (120, 190, 255), ((0.72, 0.06, 0.02, (60, 100, 170)),
                                       (0.86, 0.04, 0.03, (60, 130, 80))),
      (0.8, 0.2, 0.08), 5.0), "2024-03-01T12:00:00Z"),
]


def make_news(ds):
    items = []
    for news_id, title, summary, content, kind, art, created in NEWS:
        if kind == "svg":
            image = ds.write("images/news/%d.svg" % news_id, news_svg(art))
        else:
            image = ds.write("images/news/%d.png" % news_id,
                             landscape(640, 300, art[0], art[1], art[2], art[3], art[4]))
        items.append({"id": news_id, "title": title, "summary": summary, "content": content,
                      "images": [image["url"]], "createdAt": created})
    return items


def profile(user_id, nickname, email, role_name, role_color, money, donate_roles):
    return {"id": user_id, "uuid": "7a4e0c9e-5d1b-4f6a-9c2e-%012d" % user_id,
            "nickname": nickname, "email": email, "roleId": 1, "roleName": role_name,
            "roleColor": role_color, "money": money, "donateRoles": donate_roles}


ACCOUNTS = [
    {"login": "demo", "email": "demo@demo.tarnvel.test", "password": DEMO_PASSWORD,
     "profile": profile(101, "demo", "demo@demo.tarnvel.test", "Player", "#b388ff", 1250,
                        [{"role_id": 5, "role_title": "VIP", "category": "vip"}])},
    {"login": "demo2fa", "email": "demo2fa@demo.tarnvel.test", "password": DEMO_PASSWORD,
     "totpCode": DEMO_TOTP,
     "profile": profile(102, "demo2fa", "demo2fa@demo.tarnvel.test", "Moderator", "#4fc3f7",
                        40, [])},
]


def main_class_of(jar):
    with zipfile.ZipFile(io.BytesIO(jar)) as z:
        try:
            manifest = z.read("META-INF/MANIFEST.MF").decode("utf-8", "replace")
        except KeyError:
            return None
    for line in manifest.splitlines():
        if line.startswith("Main-Class:"):
            return line.split(":", 1)[1].strip() or None
    return None


def write_settings(home, java):
    app_dir = os.path.join(home, ".tarnvel_launcher")
    path = os.path.join(app_dir, "settings.json")
    if os.path.exists(path):
        return
    os.makedirs(app_dir, mode=0o700, exist_ok=True)
    settings = {"language": "en", "gameDirectory": os.path.join(home, ".tarnvel"),
                "javaPath": java, "ramMb": 1024, "autoRam": False, "theme": "tarnvel-dark",
                "hideLauncherOnGameStart": True, "closeToTray": False,
                "debugConsoleEnabled": False}
    with open(path, "w") as f:
        json.dump(settings, f, indent=2)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--game-jar", required=True)
    parser.add_argument("--agent-jar", required=True)
    parser.add_argument("--game-main-class")
    parser.add_argument("--home")
    parser.add_argument("--java")
    parser.add_argument("--load", action="store_true")
    parser.add_argument("--extra-files", type=int, default=0,
                        help="add this many small files to the first server's game folder")
    args = parser.parse_args()
    if args.home and not args.java:
        parser.error("--home needs --java")

    with open(args.game_jar, "rb") as f:
        game_jar = f.read()
    with open(args.agent_jar, "rb") as f:
        agent_jar = f.read()
    main_class = args.game_main_class or main_class_of(game_jar)
    if not main_class:
        parser.error("%s names no Main-Class; pass --game-main-class" % args.game_jar)

    ds = DataSet(args.out, args.base_url)
    asset_index = make_assets(ds)
    servers = [make_assembly(ds, s, game_jar, main_class, asset_index,
                             args.extra_files if i == 0 else 0) for i, s in enumerate(SERVERS)]
    agent = ds.write("javaagent/authlib-injector-1.2.5-alpha-1.jar", agent_jar)

    statuses = []
    for server, entry in zip(SERVERS, servers):
        body = {"online": False}
        if server["players"]:
            body = {"online": True,
                    "players": {"online": server["players"][0], "max": server["players"][1]}}
        statuses.append({"host": entry["onlineHost"], "port": entry["onlinePort"], "body": body})

    network = {
        "accounts": ACCOUNTS,
        "documents": {
            NEWS_PATH: make_news(ds),
            ASSEMBLIES_PATH: {"items": servers},
            OPTIONAL_MODS_PATH: make_mods(ds),
        },
        "serverStatuses": statuses,
        "routes": {AGENT_RELEASE_PATH: "javaagent/authlib-injector-1.2.5-alpha-1.jar"},
    }
    with open(os.path.join(args.out, "network.json"), "w") as f:
        json.dump(network, f, indent=2)
        f.write("\n")

    base = ds.base
    env = [
        ("LAUNCHER_LOGIN_URL", base + LOGIN_PATH),
        ("LAUNCHER_REGISTER_URL", base + REGISTER_PATH),
        ("LAUNCHER_ME_URL", base + ME_PATH),
        ("LAUNCHER_HWID_URL", base + HWID_PATH),
        ("GML_SIGNIN_URL", base + GML_SIGNIN_PATH),
        ("NEWS_LIST_URL", base + NEWS_PATH + "?limit=4"),
        ("ASSEMBLIES_MANIFEST_URL", base + ASSEMBLIES_PATH),
        ("OPTIONAL_MODS_URL", base + OPTIONAL_MODS_PATH),
        ("LAUNCHER_API_BASE_URL", base),
        ("ASSET_OBJECTS_BASE_URL", ds.url("assets/objects")),
        ("AUTHLIB_INJECTOR_BASE_URL", base),
        ("AUTHLIB_INJECTOR_SHA256", agent["sha256"]),
        ("ALLOW_EXTERNAL_JAVA", "1"),
    ]
    with open(os.path.join(args.out, "launcher.env"), "w") as f:
        f.write("# The demo network at %s (generated).\n" % base)
        for name, value in env:
            f.write("%s='%s'\n" % (name, value))

    if args.home:
        write_settings(args.home, args.java)
    if args.load:
        request = urllib.request.Request(base + "/__control/load", data=b"{}", method="POST")
        try:
            # Straight to loopback, whatever proxy the environment names.
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            opener.open(request, timeout=10).close()
        except OSError as e:
            detail = e.read().decode("utf-8", "replace") if hasattr(e, "read") else ""
            print("make_demo_data: the network at %s did not load the data set: %s %s"
                  % (base, e, detail), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
