// The baseline for bench/noxa/mcp_startup.py: the smallest stdio MCP server on the official SDK
// that offers the same three tools as `noxa mcp` and answers the status call with one sentence.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const server = new McpServer({ name: "baseline", version: "1.0.0" });
const text = (t) => ({ content: [{ type: "text", text: t }] });

server.registerTool(
  "keep_mac_awake",
  {
    title: "Keep the computer awake",
    description: "Keep this computer awake.",
    inputSchema: { duration: z.string().optional(), keep_screen_on: z.boolean().optional() },
  },
  async () => text("On."),
);
server.registerTool(
  "stop_keeping_awake",
  { title: "Stop keeping the computer awake", description: "Stop keeping the computer awake." },
  async () => text("Off."),
);
server.registerTool(
  "keep_awake_status",
  {
    title: "Keep-awake status",
    description: "Report whether the computer is kept awake.",
    annotations: { readOnlyHint: true },
  },
  async () => text("Nocturo isn't running, so your computer sleeps as usual."),
);

await server.connect(new StdioServerTransport());
