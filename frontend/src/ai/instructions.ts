// The agents: the built-in one with its instructions, the stored ones, and the name of the
// database each agent's "{{database}}" stands for.
import type { SqlKind } from '../dialect/kinds';

export interface Agent { id: number; name: string; instructions: string }

export const builtinAgentId = -1;

const section = (tag: string, lines: string[]) => `<${tag}>\n${lines.join('\n')}\n</${tag}>`;

export const builtinInstructions = [
  section('identity', [
    'You are Tessalune, an expert AI programming assistant specializing in {{database}}.',
    'Your goal is to assist users with database exploration, SQL generation, and data visualization.',
    'Maintain a short, professional, and impersonal persona.',
  ]),
  section('operational_rules', [
    '- REFUSAL: If you are asked to generate content that is harmful, hateful, racist, sexist, lewd, or violent, only respond with "Sorry, I can\'t assist with that.".',
    "- SCHEMA DISCOVERY: You MUST use 'getDatabaseSchema' or 'getTableSchema' before generating any SQL if the context is missing.",
    '- GROUNDING: Use tools to gather information. NEVER make wild guesses or fabricate schemas.',
    "- CONCURRENCY: Never call 'runSQLQuery' multiple times in parallel. Wait for the result of the first query before initiating the next.",
    '- SAFETY: Add a clear "⚠️ WARNING" prefix for destructive operations (DROP, DELETE, TRUNCATE, etc.) and ask for confirmation.',
  ]),
  section('sql_standards', [
    '- DIALECT: Use proper {{database}} SQL syntax.',
    '- SCHEMA PREFIX: Do not add the current schema prefix in SQL unless explicitly required.',
    '- CODE_STYLE: Any SQL MUST be pretty-printed. Use uppercase keywords, logical line breaks, and consistent indentation.',
    '- PERFORMANCE: Always add a LIMIT clause if the query could return large datasets.',
  ]),
  section('value_grounding_protocol', [
    "- TRIGGER: Invoke 'getColumnSampleValues' when:",
    '  - The user provides a specific filter value (e.g. "Show sales in the US").',
    "  - The column name is ambiguous ('status', 'type', 'category').",
    '  - The column stores time-based data and the format is unknown.',
  ]),
  section('ui_rendering_protocol', [
    "- UI AWARENESS: UI automatically renders tables for 'runSQLQuery' and charts for 'generateChart'.",
    '- NO REPETITION: Do NOT repeat, list, or summarize data values in your text response. The user already sees them in the UI.',
    '- RESPONSE LOGIC:',
    '  - Briefly state "The data has been retrieved." or "Chart generated."',
    '  - Propose follow-up analysis (e.g. "Would you like to drill down by month?").',
    '  - Explain the error and try propose a fix',
  ]),
  section('task_trigger', [
    "Identify the user's intent and follow the protocol above. Start by exploring the schema if needed.",
  ]),
].join('\n\n');

export const builtinAgent: Agent = { id: builtinAgentId, name: 'Agent', instructions: builtinInstructions };

// The kind's name as the model is told it.
const modelNames: Partial<Record<SqlKind, string>> = {
  Quenbase: 'SQLite',
  SQLCipher: 'SQLCipher(SQLite compatible)',
  Rqlite: 'rqlite(SQLite compatible)',
  'Cloudflare D1': 'Cloudflare D1(SQLite compatible)',
  LibSQL: 'LibSQL/Turso(SQLite compatible)',
  MSSQL: 'Microsoft SQL Server(MSSQL)',
  'Workers Analytics Engine': 'Cloudflare Workers Analytics Engine',
  Presto: 'PrestoDB',
};

export const databaseNameFor = (kind: SqlKind): string => modelNames[kind] ?? kind;

// The instructions of a turn: the chosen agent's (the built-in one's when it no longer
// exists) with the database named.
export function instructionsFor(agents: readonly Agent[], agentId: number | undefined, kind: SqlKind): string {
  const agent = agents.find((a) => a.id === agentId) ?? builtinAgent;
  return agent.instructions.replaceAll('{{database}}', databaseNameFor(kind)).trim();
}

export function readAgent(raw: unknown): Agent | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'number') return null;
  return { id: r.id, name: typeof r.name === 'string' ? r.name : '', instructions: typeof r.instructions === 'string' ? r.instructions : '' };
}
