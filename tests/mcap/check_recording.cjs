// Reads a `dbwsim run --record` MCAP file with the reference TypeScript readers (@mcap/core for
// the container, @foxglove/rosmsg + @foxglove/rosmsg2-serialization for the CDR messages) and
// checks it against the candump logs, the odometry CSV and `dbwsim decode` output of the same
// run:
//
//   node check_recording.cjs DBWSIM WORLD SCENARIO SCRATCH_FOLDER
//
// It runs the world itself (fleet: four vehicles in four namespaces on three platforms), then
// checks that
//   - the stream reader (full scan, CRCs checked) and the indexed reader (summary, chunk and
//     message indexes, CRCs checked) give the same messages, and the statistics agree;
//   - every channel has the ROS 2 topic name and encodings it should; every CDR message decodes
//     with its schema, every JSON message has exactly the fields of its schema;
//   - per vehicle, can_rx / can_tx messages equal the candump logs line by line (count, log
//     time, id, dlc, data), odometry equals the CSV's rows (count, time);
//   - each decoded frame's fields equal those `dbwsim decode` prints for the same log line;
//   - /clock advances every 10 ms; log time = publish time = simulation time + offset;
//   - the --record-ros file of the same run holds exactly the cdr channels and messages.
// Exits 0 when all holds, 1 with the failures listed.

"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
let McapIndexedReader, McapStreamReader, parseMsgDef, MessageReader;
try {
  ({ McapIndexedReader, McapStreamReader } = require("@mcap/core"));
  ({ parse: parseMsgDef } = require("@foxglove/rosmsg"));
  ({ MessageReader } = require("@foxglove/rosmsg2-serialization"));
} catch (e) {
  console.error(`${e.message}\nThe readers are installed into tests/mcap/node_modules by scripts/setup.sh.`);
  process.exit(1);
}

const [dbwsim, world, scenario, scratch] = process.argv.slice(2);
const OFFSET_NS = 1000_000_000_000n;  // --stamp-offset 1000
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}

// ---- the run --------------------------------------------------------------------------------
fs.mkdirSync(scratch, { recursive: true });
const out = (name) => path.join(scratch, name);
for (const f of ["run.mcap", "ros.mcap", "rx.log", "tx.log", "odom.csv"]) fs.rmSync(out(f), { force: true });
execFileSync(dbwsim, ["run", world, "--scenario", scenario, "--duration", "4", "--no-progress",
  "--stamp-offset", "1000", "--record", out("run.mcap"), "--record-ros", out("ros.mcap"),
  "--record-rx", out("rx.log"),
  "--record-tx", out("tx.log"), "--odom", out("odom.csv")], { stdio: ["ignore", "ignore", "inherit"] });

// ---- candump logs and decode output -----------------------------------------------------------
function stampNs(text) {  // "(1001.020000)" -> ns
  const [s, f] = text.slice(1, -1).split(".");
  return BigInt(s) * 1_000_000_000n + BigInt(f.padEnd(9, "0"));
}
function readCandump(file) {
  return fs.readFileSync(file, "utf8").split("\n").filter((l) => l).map((line) => {
    const [stamp, channel, frame] = line.split(" ");
    const [id, data] = frame.split("#");
    const bytes = data.startsWith("R") ? [] : data.match(/../g) ?? [];
    return { line, time: stampNs(stamp), channel, id: parseInt(id, 16), rtr: data.startsWith("R"),
      data: bytes.map((b) => parseInt(b, 16)) };
  });
}
// `dbwsim decode` of a log for one platform: per line, the frame's name and numeric fields.
function decodeLog(file, platform) {
  const text = execFileSync(dbwsim, ["decode", file, "--platform", platform], { encoding: "utf8",
    maxBuffer: 1 << 30 });
  return text.split("\n").filter((l) => l).map((line) => {
    const desc = line.slice(line.indexOf("  ") + 2);
    const fields = {};
    for (const m of desc.matchAll(/(\w+)=(-?\d+(?:\.\d+)?)/g)) fields[m[1]] = Number(m[2]);
    return { name: desc.split(" ")[0], fields };
  });
}
const logs = { rx: readCandump(out("rx.log")), tx: readCandump(out("tx.log")) };
const odomRows = fs.readFileSync(out("odom.csv"), "utf8").split("\n").slice(1).filter((l) => l)
  .map((l) => l.split(","));

// The vehicles of the world: namespace (= candump channel) and platform.
const vehicles = [
  { ns: "mkz", platform: "ford_cd4" }, { ns: "fusion", platform: "ford_cd4" },
  { ns: "f150", platform: "ford_p5" }, { ns: "pacifica", platform: "fca_ru" },
];
const decoded = {};
for (const platform of new Set(vehicles.map((v) => v.platform))) {
  decoded[platform] = { rx: decodeLog(out("rx.log"), platform), tx: decodeLog(out("tx.log"), platform) };
}

// ---- the MCAP file, two ways ------------------------------------------------------------------
const bytes = fs.readFileSync(out("run.mcap"));

function streamRead(file = bytes) {
  const reader = new McapStreamReader({ validateCrcs: true, includeChunks: true });
  reader.append(new Uint8Array(file.buffer, file.byteOffset, file.byteLength));
  const recs = { schemas: new Map(), channels: new Map(), messages: [], kinds: new Set() };
  for (let r; (r = reader.nextRecord()); ) {
    recs.kinds.add(r.type);
    if (r.type === "Schema") recs.schemas.set(r.id, r);
    else if (r.type === "Channel") recs.channels.set(r.id, r);
    else if (r.type === "Message") recs.messages.push(r);
  }
  check(reader.done(), "stream reader: file not read to its end");
  return recs;
}

async function indexedRead() {
  const readable = {
    size: async () => BigInt(bytes.byteLength),
    read: async (offset, size) => new Uint8Array(bytes.buffer, bytes.byteOffset + Number(offset), Number(size)),
  };
  const reader = await McapIndexedReader.Initialize({ readable });
  const messages = [];
  for await (const m of reader.readMessages({ validateCrcs: true })) messages.push(m);
  return { reader, messages };
}

const key = (m) => `${m.logTime}|${m.channelId}|${m.sequence}`;
const sameData = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

(async () => {
  const scan = streamRead();
  const { reader, messages: indexed } = await indexedRead();

  // Indexed read = full scan; statistics and summary consistent.
  check(indexed.length === scan.messages.length,
    `indexed read gives ${indexed.length} messages, full scan ${scan.messages.length}`);
  const scanByKey = new Map(scan.messages.map((m) => [key(m), m]));
  let mismatched = 0;
  for (const m of indexed) {
    const s = scanByKey.get(key(m));
    if (!s || !sameData(s.data, m.data) || s.publishTime !== m.publishTime) ++mismatched;
  }
  check(mismatched === 0, `${mismatched} indexed messages differ from the full scan`);
  for (let i = 1; i < indexed.length; ++i) {
    if (!check(indexed[i].logTime >= indexed[i - 1].logTime, "indexed read out of time order")) break;
  }
  const stats = reader.statistics;
  check(stats && stats.messageCount === BigInt(scan.messages.length), "statistics: message count");
  check(stats && stats.chunkCount === reader.chunkIndexes.length && stats.chunkCount > 1,
    `statistics: chunk count ${stats && stats.chunkCount}, chunk indexes ${reader.chunkIndexes.length}`);
  for (const op of [3, 4, 8, 11]) check(reader.summaryOffsetsByOpcode.has(op), `no summary offset for opcode ${op}`);
  check(reader.channelsById.size === scan.channels.size, "summary and data section channel counts differ");
  check(reader.footer.summaryCrc !== 0 && reader.dataSectionCrc !== 0, "CRCs not written");
  const perChannel = new Map();
  for (const m of scan.messages) perChannel.set(m.channelId, (perChannel.get(m.channelId) ?? 0n) + 1n);
  for (const [id, n] of stats.channelMessageCounts) {
    check(perChannel.get(id) === n || (n === 0n && !perChannel.has(id)), `statistics: count of channel ${id}`);
  }
  check(scan.kinds.has("Chunk") && scan.kinds.has("MessageIndex") && scan.kinds.has("DataEnd"),
    "data section lacks chunks or message indexes");
  check(reader.header.profile === "ros2", "header profile is not ros2");

  // Channels: names, encodings, schemas; a decoder per channel.
  const topics = new Map();  // topic -> { channel, decode }
  for (const ch of scan.channels.values()) {
    const schema = scan.schemas.get(ch.schemaId);
    let decode;
    if (ch.messageEncoding === "cdr") {
      check(schema.encoding === "ros2msg", `${ch.topic}: schema encoding ${schema.encoding}`);
      const r = new MessageReader(parseMsgDef(new TextDecoder().decode(schema.data), { ros2: true }));
      decode = (data) => r.readMessage(data);
    } else {
      check(ch.messageEncoding === "json" && schema.encoding === "jsonschema",
        `${ch.topic}: encodings ${ch.messageEncoding}/${schema.encoding}`);
      const js = JSON.parse(new TextDecoder().decode(schema.data));
      const names = Object.keys(js.properties).sort().join(",");
      decode = (data) => {
        const obj = JSON.parse(new TextDecoder().decode(data));
        if (Object.keys(obj).sort().join(",") !== names) throw new Error("fields differ from the schema");
        for (const [k, v] of Object.entries(obj)) {
          const t = js.properties[k].type;
          if (typeof v !== "number" || (t === "integer" && !Number.isInteger(v))) throw new Error(`${k}: not a ${t}`);
        }
        return obj;
      };
    }
    topics.set(ch.topic, { channel: ch, schema, decode, messages: [] });
  }
  const expected = { "/clock": "rosgraph_msgs/msg/Clock", "/tf": "tf2_msgs/msg/TFMessage" };
  for (const v of vehicles) {
    expected[`/${v.ns}/can_bus_dbw/can_tx`] = "can_msgs/msg/Frame";
    expected[`/${v.ns}/can_bus_dbw/can_rx`] = "can_msgs/msg/Frame";
    expected[`/${v.ns}/ground_truth_odom`] = "nav_msgs/msg/Odometry";
  }
  for (const [topic, type] of Object.entries(expected)) {
    check(topics.has(topic) && topics.get(topic).schema.name === type, `no channel ${topic} of ${type}`);
  }
  for (const topic of topics.keys()) {
    check(topic in expected || /^\/\w+\/dbw\/\w+$/.test(topic), `unexpected topic ${topic}`);
  }

  // Every message decodes; log time = publish time.
  const byId = new Map([...topics.values()].map((t) => [t.channel.id, t]));
  let undecodable = 0;
  for (const m of scan.messages) {
    const t = byId.get(m.channelId);
    try {
      t.messages.push({ time: m.logTime, msg: t.decode(m.data) });
    } catch (e) {
      if (++undecodable <= 3) failures.push(`${t.channel.topic}: message ${m.sequence} does not decode: ${e.message}`);
    }
    if (m.publishTime !== m.logTime) failures.push(`${t.channel.topic}: publish time differs from log time`);
  }
  check(undecodable === 0, `${undecodable} messages do not decode`);

  // CAN topics against the candump logs; decoded frames against `dbwsim decode`.
  for (const v of vehicles) {
    for (const dir of ["rx", "tx"]) {
      const topic = `/${v.ns}/can_bus_dbw/can_${dir}`;
      const got = topics.get(topic)?.messages ?? [];
      const lines = logs[dir].map((l, i) => ({ ...l, index: i })).filter((l) => l.channel === v.ns);
      check(lines.length > 0, `${topic}: the candump log has no line for it`);
      check(got.length === lines.length, `${topic}: ${got.length} messages, ${lines.length} candump lines`);
      const decodedJson = new Map();  // frame name -> its decoded messages, in order
      for (const [t, rec] of topics) {
        if (t.startsWith(`/${v.ns}/dbw/`)) decodedJson.set(t.slice(v.ns.length + 6), rec.messages);
      }
      const nextJson = new Map();
      let bad = 0;
      for (let i = 0; i < Math.min(got.length, lines.length); ++i) {
        const { time, msg } = got[i];
        const l = lines[i];
        const same = time === l.time && msg.id === l.id && msg.is_rtr === l.rtr && msg.dlc === l.data.length &&
          l.data.every((b, k) => msg.data[k] === b);
        if (!same && ++bad <= 3) failures.push(`${topic}: message ${i} differs from "${l.line}"`);
        // The decoded channel of this frame, if the frame is one of the direction's frames.
        const d = decoded[v.platform][dir][l.index];
        const list = decodedJson.get(d.name);
        if (!list) continue;
        const n = nextJson.get(d.name) ?? 0;
        nextJson.set(d.name, n + 1);
        const j = list[n];
        if (!j || j.time !== time) {
          if (++bad <= 3) failures.push(`${topic}: no decoded ${d.name} at ${time} for "${l.line}"`);
          continue;
        }
        for (const [k, val] of Object.entries(j.msg)) {
          if (d.fields[k] !== val && ++bad <= 3) {
            failures.push(`/${v.ns}/dbw/${d.name}.${k} = ${val}, dbwsim decode says ${d.fields[k]} ("${l.line}")`);
          }
        }
      }
      for (const [name, list] of decodedJson) {
        // Each decoded channel holds exactly the frames of one direction; those of the other
        // direction are checked when it is walked.
        const n = nextJson.get(name);
        if (n !== undefined) check(n === list.length, `/${v.ns}/dbw/${name}: ${list.length} messages, ${n} frames`);
      }
      check(bad === 0, `${topic}: ${bad} differences`);
    }
    // Odometry against the CSV (the stamps carry simulation time, the log time adds the offset).
    const odom = topics.get(`/${v.ns}/ground_truth_odom`)?.messages ?? [];
    const rows = odomRows.filter((r) => r[0] === v.ns);
    check(odom.length === rows.length && rows.length > 0, `/${v.ns}/ground_truth_odom: ${odom.length} messages, ${rows.length} CSV rows`);
    for (let i = 0; i < Math.min(odom.length, rows.length); ++i) {
      const s = odom[i].msg.header.stamp;
      const text = `${s.sec}.${String(Math.floor(s.nanosec / 1000)).padStart(6, "0")}`;
      if (!check(text === rows[i][1] && Math.abs(odom[i].msg.pose.pose.position.x - Number(rows[i][2])) < 1e-6,
        `/${v.ns}/ground_truth_odom ${i}: stamp ${text}, CSV ${rows[i][1]}`)) break;
    }
  }
  // Every vehicle's frames were decoded on some channel.
  check([...topics.keys()].some((t) => t === "/mkz/dbw/SteeringReport"), "no /mkz/dbw/SteeringReport");
  check([...topics.keys()].some((t) => t === "/pacifica/dbw/SteeringCmd"), "no /pacifica/dbw/SteeringCmd");

  // /clock: every 10 ms of simulation time from 0, stamped with it.
  const clock = topics.get("/clock")?.messages ?? [];
  check(clock.length >= 400, `/clock: ${clock.length} messages over 4 s`);
  clock.forEach(({ time, msg }, i) => {
    const ns = BigInt(msg.clock.sec) * 1_000_000_000n + BigInt(msg.clock.nanosec);
    if (ns !== BigInt(i) * 10_000_000n || time !== ns + OFFSET_NS) {
      if (failures.length < 50) failures.push(`/clock ${i}: ${ns} ns logged at ${time}`);
    }
  });
  check((topics.get("/tf")?.messages.length ?? 0) > 0, "/tf is empty");

  // The ROS 2 only recording: the same cdr channels and messages, nothing else.
  const ros = streamRead(fs.readFileSync(out("ros.mcap")));
  const cdrText = (recs) => {
    const lines = [];
    for (const m of recs.messages) {
      const ch = recs.channels.get(m.channelId);
      if (ch.messageEncoding === "cdr") lines.push(`${ch.topic} ${m.logTime} ${Buffer.from(m.data).toString("hex")}`);
    }
    return lines.sort();  // the two recorders may interleave topics differently
  };
  check([...ros.channels.values()].every((c) => c.messageEncoding === "cdr"), "--record-ros: a channel not in cdr");
  check([...ros.schemas.values()].every((s) => s.encoding === "ros2msg"), "--record-ros: a schema not in ros2msg");
  const rosLines = cdrText(ros), fullLines = cdrText(scan);
  check(rosLines.length === ros.messages.length && rosLines.join("\n") === fullLines.join("\n"),
    `--record-ros: ${rosLines.length} messages differ from the ${fullLines.length} cdr messages of --record`);

  const summary = `${scan.messages.length} messages on ${scan.channels.size} channels, ${reader.chunkIndexes.length} chunks`;
  if (failures.length) {
    console.error(failures.join("\n"));
    console.log(`mcap: ${summary}\n0 passed, 1 failed`);
    process.exit(1);
  }
  console.log(`mcap: ${summary}\n1 passed, 0 failed`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
