// The AI chat panel of a database window on a real PostgreSQL, with scripted fakes of the
// providers' APIs behind the native HTTP relay: a chat whose model asks for a chart, waits for
// the user's approval, runs the query and draws it; a hostile reply that tries to run script;
// a skipped tool call; stopping a turn; a reply that streams onto the screen while the model
// writes it and a Stop that reaches the provider; and stored messages the panel cannot show, kept.
// Screenshots in both themes go to TESSALUNE_SCREENSHOTS (or a temporary folder named in the
// output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { keys, startAiFake } from './aifakes.mjs';
import { dialogAnswer, openPage, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

let host;
let pg;
let fake;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg, fake] = await Promise.all([startHost({ requests: true }), startPostgres(), startAiFake()]);
  pg.sql(`CREATE TABLE sales (month text PRIMARY KEY, total integer NOT NULL);
    INSERT INTO sales VALUES ('2026-01', 120), ('2026-02', 80), ('2026-03', 150), ('2026-04', 95);`);
});
after(async () => { await host?.stop(); await pg?.stop(); await fake?.stop(); console.log(`screenshots in ${shots}`); });

let providers = 0;
async function provider(type, family, model, apiKey = keys[family]) {
  providers += 1;
  const base = family === 'gemini' ? `${fake.url}gemini/v1beta` : `${fake.url}${family}/v1`;
  const name = `${type} ${providers}`;
  await host.call('create_provider', { name, config: { type, apiKey, baseURL: base }, models: [{ id: model, name: `${model} model` }] }, 'settings');
  return `${model} model`;
}

// `beforePanel(page)` runs once the window is connected, before its AI Chat panel opens.
async function openChat(name, { theme = 'light', before: prepare, beforePanel } = {}) {
  const config = configOf(pg);
  const cid = await host.call('create_connection', { name, config });
  if (prepare) await prepare(cid);
  await host.call('new_database_window', { connection: { cid, name, config }, closeConnectionsWindow: false, reopenIfExists: false });
  const opened = await openPage(host, { page: 'database', label: cid, theme });
  const { page } = opened;
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.locator('.db-badge[data-state="connected"]').waitFor();
  if (beforePanel) await beforePanel(page);
  await page.getByRole('button', { name: 'AI Chat' }).click();
  await page.getByTestId('ai-panel').waitFor();
  return { ...opened, cid };
}

async function chooseModel(page, label) {
  await page.getByTestId('ai-model').click();
  await page.getByRole('menuitem', { name: label, exact: true }).click();
}

async function ask(page, text) {
  await page.getByTestId('ai-input').fill(text);
  // The panel takes a question once its chat has loaded, which on a busy machine can be a moment
  // after it opens: until then Send is disabled and Enter leaves the question in the box.
  await page.locator('[data-testid="ai-send"]:enabled').waitFor();
  await page.getByTestId('ai-input').press('Enter');
}

// Holds the host's answer to the page's `command` until `release()`: `seen` settles once the
// host has answered, so what the page shows then is what it shows while it waits for that answer.
async function holdAnswer(page, command) {
  let release;
  const gate = new Promise((r) => { release = r; });
  let answered;
  const seen = new Promise((r) => { answered = r; });
  await page.route((url) => decodeURIComponent(url.pathname).endsWith(`/ipc/${command}`), async (route) => {
    const response = await route.fetch();
    answered();
    await gate;
    await route.fulfill({ response });
  }, { times: 1 });
  return { seen, release };
}

const storedMessages = async (cid) => {
  const [chat] = await host.call('chat_list', { cid }, cid);
  return (await host.call('get_chat_detail', { id: chat.id }, cid)).messages;
};

// The stored messages once `done` holds for them: a turn is stored just after it ends.
async function storedWhen(cid, done) {
  const until = Date.now() + 15000;
  for (;;) {
    const messages = await storedMessages(cid);
    if (done(messages) || Date.now() > until) return messages;
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a chart the model asks for runs on the database after the user allows it', async () => {
  const label = await provider('Anthropic', 'anthropic', 'claude-fake');
  const shotsTaken = [];
  for (const theme of ['light', 'dark']) {
    const w = await openChat(`Sales ${theme}`, { theme });
    const { page } = w;
    await page.getByText('AI responses may be inaccurate.').waitFor();
    assert.equal((await host.call('chat_list', { cid: w.cid }, w.cid)).length, 1, 'opening the panel created one chat');
    await chooseModel(page, label);
    const chart = { sql: 'SELECT month, total FROM sales ORDER BY month', chartTitle: 'Sales by month', chartType: 'bar', dimension: 'month', series: ['total'] };
    fake.script('anthropic', { tool: { name: 'generateChart', input: chart } }, { text: 'Chart generated. Would you like to drill down by **month**?' });
    const sent = fake.requests.length;
    await ask(page, 'Chart the sales by month');

    const approval = page.getByTestId('ai-approval');
    await approval.waitFor();
    await checkedScreenshot(page, { path: join(shots, `ai-approval-${theme}.png`), theme });
    assert.match(await approval.innerText(), /generateChart[\s\S]*bar[\s\S]*Sales by month[\s\S]*month[\s\S]*total[\s\S]*SELECT month, total FROM sales/);
    await page.getByRole('button', { name: 'Allow' }).click();

    const card = page.getByTestId('ai-chart-card');
    await card.waitFor();
    await card.locator('.recharts-bar-rectangle').first().waitFor();
    assert.equal(await card.locator('.recharts-bar-rectangle').count(), 4);
    await page.getByText('Chart generated.').waitFor();
    assert.equal(await page.locator('.ai-markdown strong').first().innerText(), 'month');
    const figures = await card.locator('.ai-series').innerText();
    assert.match(figures, /Min: 80[\s\S]*Max: 150[\s\S]*Avg: 111.25[\s\S]*Sum: 445/);

    // What the model saw: the instructions for this database, the key, and the query's rows.
    const calls = fake.requests.slice(sent).filter((r) => r.family === 'anthropic');
    assert.equal(calls.length, 2);
    assert.equal(calls[0].headers['x-api-key'], 'key-anthropic');
    assert.match(JSON.stringify(calls[0].body.system), /specializing in PostgreSQL/);
    assert.deepEqual(calls[0].body.tools.map((t) => t.name).sort(),
      ['generateChart', 'getColumnSampleValues', 'getDatabaseSchema', 'getTableSchema', 'listDatabaseSchemas', 'runSQLQuery']);
    const result = JSON.stringify(calls[1].body.messages.at(-1));
    assert.match(result, /tool_result/);
    assert.match(result, /2026-03.*150/);

    // The turn is stored whole, with the tool's output, and the chat is named after the question.
    const messages = await storedWhen(w.cid, (m) => m.length === 2 && m[1].parts.some((p) => p.type === 'text'));
    assert.equal(messages.length, 2);
    const tool = messages[1].parts.find((p) => p.type === 'tool-generateChart');
    assert.equal(tool.state, 'output-available');
    assert.equal(tool.output.queryResult.rows.length, 4);
    assert.equal(await page.getByTestId('ai-chat-name').innerText(), 'Chart the sales by month');

    await page.mouse.move(5, 300);
    const path = join(shots, `ai-chat-${theme}.png`);
    await checkedScreenshot(page, { path, theme });
    shotsTaken.push(path);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
  console.log(`AI chat screenshots: ${shotsTaken.join(', ')}`);
});

test('nothing in a model reply or a tool result runs script in the page', async () => {
  const label = await provider('OpenAI Compatible', 'openai', 'gpt-fake');
  const w = await openChat('Hostile');
  const { page } = w;
  await chooseModel(page, label);
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); void d.dismiss(); });
  const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
  fake.script('openai',
    { tool: { name: 'runSQLQuery', input: { sql: `SELECT '${evil.replaceAll("'", "''")}' AS evil` } } },
    { text: `Here: ${evil}\n\n[click me](javascript:window.__pwned=3) <a href="javascript:alert(1)">raw</a>\n\n![x](javascript:window.__pwned=4)\n\n**done**` });
  const sent = fake.requests.length;
  await ask(page, 'Show me something');
  await page.getByTestId('ai-approval').waitFor();
  await page.keyboard.press('Control+Enter'); // Allow
  await page.getByTestId('ai-sql-result').waitFor();
  await page.locator('.ai-markdown strong', { hasText: 'done' }).waitFor();

  const reply = page.locator('.ai-message.assistant .ai-markdown').last();
  assert.match(await reply.innerText(), /<img src=x onerror=/, 'raw HTML is shown as text');
  assert.equal(await page.locator('.ai-messages img, .ai-messages script').count(), 0);
  const hrefs = await reply.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href') ?? ''));
  assert.ok(hrefs.every((h) => !/^javascript:/i.test(h)), `links: ${hrefs}`);
  await reply.locator('a', { hasText: 'click me' }).click();
  assert.match(await page.getByTestId('ai-sql-result').innerText(), /1 rows[\s\S]*1 cols/);
  // A SELECT was said to have affected the rows it returned.
  assert.match(await page.getByTestId('ai-sql-result').innerText(), /N\/A rows affected/);
  // The result grid in the card was laid out with no height at all, so its rows were never drawn.
  const grid = await page.getByTestId('ai-sql-result').locator('.result-grid').boundingBox();
  assert.ok(grid && grid.height > 40, `the card's grid is ${grid?.height} px high`);
  // The tool result went back to the model as data.
  const calls = fake.requests.slice(sent).filter((r) => r.family === 'openai');
  assert.equal(calls[0].headers.authorization, 'Bearer key-openai');
  assert.match(JSON.stringify(calls[1].body.messages.at(-1)), /onerror/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

test('a skipped tool call tells the model, and stored messages the panel cannot show are kept', async () => {
  const label = await provider('Google Gemini', 'gemini', 'gemini-fake');
  const broken = { role: 'robot', parts: 'not a list' };
  const old = { id: 'old-1', role: 'user', parts: [{ type: 'text', text: 'An earlier question' }] };
  const w = await openChat('Gemini', {
    before: async (cid) => {
      const id = await host.call('create_chat', { cid }, cid);
      await host.call('update_chat_messages', { id, messages: [broken, old] }, cid);
    },
  });
  const { page } = w;
  await page.getByText('An earlier question').waitFor();
  assert.equal(await page.getByTestId('ai-message').count(), 1);
  await chooseModel(page, label);
  fake.script('gemini',
    { tool: { name: 'getColumnSampleValues', input: { schemaName: 'public', tableName: 'sales', columns: ['month'], limit: 50 } } },
    { text: 'Understood, I will not sample.' });
  const sent = fake.requests.length;
  await ask(page, 'What months are there?');
  const approval = page.getByTestId('ai-approval');
  await approval.waitFor();
  assert.match(await approval.innerText(), /LIMIT: 50 rows/);
  await page.keyboard.press('Control+Alt+Enter'); // Skip
  await page.getByText('Understood, I will not sample.').waitFor();
  const calls = fake.requests.slice(sent).filter((r) => r.family === 'gemini');
  assert.equal(calls[0].headers['x-goog-api-key'], 'key-gemini');
  assert.match(calls[0].path, /gemini-fake:streamGenerateContent$/);
  assert.match(JSON.stringify(calls[1].body.contents.at(-1)), /skip the tool call/);
  await page.locator('.ai-read-tool[data-state="output-denied"]').waitFor();

  // The save after the turn kept the message that could not be shown, in its place.
  const messages = await storedWhen(w.cid, (m) => m.length === 4 && m[3].parts.some((p) => p.type === 'text'));
  assert.deepEqual(messages[0], broken);
  assert.deepEqual(messages[1], old);
  assert.equal(messages.length, 4);
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// A model chosen while the panel's chat was still loading was dropped: before the chat list
// came, without a sign; before the chat itself came, its stored settings replaced the choice on
// arrival. Either way the question then failed with "No Model selected".
test('a model chosen while the chat is still loading is the one the question goes to', async () => {
  const label = await provider('OpenAI Compatible', 'openai', 'gpt-early');
  for (const loading of ['chat_list', 'get_chat_detail']) {
    let held;
    const w = await openChat(`Early ${loading}`, { beforePanel: async (page) => { held = await holdAnswer(page, loading); } });
    const { page } = w;
    await held.seen;
    await chooseModel(page, label);
    await page.getByTestId('ai-input').fill('Which model is this?');
    assert.equal(await page.getByTestId('ai-model').innerText(), label, `chosen while ${loading} was on its way`);
    held.release();
    await page.getByText('AI responses may be inaccurate.').waitFor();
    assert.equal(await page.getByTestId('ai-model').innerText(), label, `the choice outlived the answer to ${loading}`);
    assert.equal(await page.getByTestId('ai-input').inputValue(), 'Which model is this?', 'the question typed meanwhile is kept');
    fake.script('openai', { text: `Answered by the early model (${loading}).` });
    const sent = fake.requests.length;
    await page.locator('[data-testid="ai-send"]:enabled').waitFor();
    await page.getByTestId('ai-input').press('Enter');
    await page.locator('.ai-message.assistant .ai-markdown, [data-testid="ai-error"]').first().waitFor();
    assert.equal(await page.getByTestId('ai-error').count(), 0, await page.getByTestId('ai-messages').innerText());
    await page.getByText(`Answered by the early model (${loading}).`).waitFor();
    assert.equal(fake.requests.slice(sent).filter((r) => r.family === 'openai').at(-1).body.model, 'gpt-early');
    // The choice is the chat's own: it is stored, and the chat opens with it again.
    const [chat] = await host.call('chat_list', { cid: w.cid }, w.cid);
    assert.equal((await host.call('get_chat_detail', { id: chat.id }, w.cid)).config.model, 'gpt-early');
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
});

test('stopping a turn shows Cancelled and keeps the question', async () => {
  const label = await provider('Anthropic', 'anthropic', 'claude-slow');
  const w = await openChat('Stop');
  const { page } = w;
  await chooseModel(page, label);
  fake.script('anthropic', { text: 'too late', delay: 40000 });
  await ask(page, 'Take your time');
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByTestId('ai-cancelled').waitFor();
  const messages = await storedWhen(w.cid, (m) => m.length === 1);
  assert.equal(messages.length, 1);
  assert.equal(messages[0].parts[0].text, 'Take your time');

  // Without a model the turn fails with a message, in red.
  await host.call('update_chat_config', { id: (await host.call('chat_list', { cid: w.cid }, w.cid))[0].id, config: {} }, w.cid);
  await page.reload();
  await page.getByTestId('ai-panel').waitFor();
  await page.locator('.ai-user-text', { hasText: 'Take your time' }).waitFor();
  await ask(page, 'Again');
  assert.equal(await page.getByTestId('ai-error').innerText(), 'No Model selected');
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// A provider refuses a wrong key as its service does, and the panel shows the service's words.
test('a wrong API key gets each provider\'s own refusal in the panel', async () => {
  const w = await openChat('Wrong keys');
  const { page } = w;
  const cases = [
    ['Anthropic', 'anthropic', /invalid x-api-key/],
    ['OpenAI Compatible', 'openai', /Incorrect API key provided: not\*+-key/],
    ['Google Gemini', 'gemini', /API key not valid\. Please pass a valid API key\./],
  ];
  for (const [type, family, words] of cases) {
    const label = await provider(type, family, `${family}-wrong-key`, 'not-the-key');
    await page.reload();
    await page.getByTestId('ai-panel').waitFor();
    await chooseModel(page, label);
    const sent = fake.requests.length;
    await ask(page, `Hello ${family}`);
    await page.getByTestId('ai-error').waitFor();
    assert.match(await page.getByTestId('ai-error').innerText(), words);
    assert.ok(fake.requests.slice(sent).some((r) => r.family === family), 'the turn reached the provider');
    assert.equal(fake.pending(family), 0);
  }
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// The reply streams: its first words are on screen while the provider still holds the rest
// back, and Stop ends the provider's request itself, not just the page's wait.
test('a reply appears while the model writes it, and Stop ends the request at the provider', async () => {
  const label = await provider('Anthropic', 'anthropic', 'claude-stream');
  const first = 'The sales rose in March. ';
  const rest = 'April fell back to ninety-five.';
  for (const theme of ['light', 'dark']) {
    const w = await openChat(`Streaming ${theme}`, { theme });
    const { page } = w;
    await chooseModel(page, label);
    let release;
    const gate = new Promise((r) => { release = r; });
    // message_start, content_block_start and two text pieces of twelve characters, then a stop.
    fake.script('anthropic', { text: first + rest, pause: 120, gate, gateAfter: 4 });
    const sent = fake.requests.length;
    await ask(page, 'How did the sales go?');
    const reply = page.locator('.ai-message.assistant .ai-markdown').last();
    await reply.filter({ hasText: 'The sales rose in March.' }).waitFor();
    const call = fake.requests.slice(sent).find((r) => r.family === 'anthropic');
    assert.equal(call.written, 4, 'the provider holds the rest of its reply back');
    assert.doesNotMatch(await reply.innerText(), /April/);
    assert.equal(await page.getByRole('button', { name: 'Stop' }).count(), 1, 'the turn is still running');
    await page.mouse.move(5, 300);
    await checkedScreenshot(page, { path: join(shots, `ai-streaming-${theme}.png`), theme });
    release();
    await page.getByRole('button', { name: 'Send' }).waitFor();
    assert.equal(await reply.innerText(), (first + rest).trim());
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }

  // Stop in the middle: the provider sees its connection closed, the partial reply stays.
  const w = await openChat('Streaming stop');
  const { page } = w;
  await chooseModel(page, label);
  // The provider holds the rest back after four pieces until the test has checked the Stop, so
  // a slow machine cannot let it write to the end first.
  let release;
  const gate = new Promise((r) => { release = r; });
  fake.script('anthropic', { text: `${first}${'More words follow here. '.repeat(40)}`, pause: 20, gate, gateAfter: 6 });
  const sent = fake.requests.length;
  await ask(page, 'Tell me everything');
  const reply = page.locator('.ai-message.assistant .ai-markdown').last();
  await reply.filter({ hasText: 'The sales rose' }).waitFor();
  const call = fake.requests.slice(sent).find((r) => r.family === 'anthropic');
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByTestId('ai-cancelled').waitFor();
  const deadline = Date.now() + 15000;
  while (!call.closedEarly && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(call.closedEarly, true, 'Stop closed the request at the provider');
  assert.equal(call.events, undefined, `the provider never wrote its answer to the end (${call.written} events written)`);
  const messages = await storedWhen(w.cid, (m) => m.length === 2);
  assert.equal(messages.length, 2, 'the partial answer is stored');
  assert.match(messages[1].parts.filter((p) => p.type === 'text').map((p) => p.text).join(''), /^The sales rose in March\./);
  assert.deepEqual(w.errors, []);
  release();
  await w.context.close();
});

// Once dropped without a word: the New Chat button did nothing when the store refused the chat,
// and Manage Agents nothing when the settings window would not open.
test('a new chat the store refuses, and a settings window that does not open, are told', async () => {
  const w = await openChat('Refusals');
  const { page } = w;
  await page.getByText('AI responses may be inaccurate.').waitFor();
  const refuse = (command, text) => page.route((url) => decodeURIComponent(url.pathname).endsWith(`/ipc/${command}`),
    (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) }));
  await refuse('create_chat', 'database is locked');
  await page.getByTestId('ai-panel').locator('button[aria-label="New Chat"]').click();
  assert.equal(await page.getByTestId('ai-error').innerText(), 'database is locked');
  assert.equal((await host.call('chat_list', { cid: w.cid }, w.cid)).length, 1, 'no chat was added');

  await refuse('show_settings_window', 'the window could not be created');
  await page.getByTestId('ai-agent').click();
  await page.getByRole('menuitem', { name: 'Manage Agents' }).click();
  assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'the window could not be created' });
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// The "Custom Model" choice's second line spilled out of its one-line menu item.
test('the Custom Model choice holds both its lines', async () => {
  await provider('OpenAI Compatible', 'openai', 'gpt-fake');
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openPage(host, { page: 'settings', label: 'settings', theme });
    await page.getByRole('tab', { name: 'AI Provider' }).click();
    await page.getByRole('button', { name: 'Add Model' }).click();
    const choice = page.getByTestId('ai-model-picker').locator('.ai-custom-model');
    await choice.waitFor();
    const fits = await choice.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll('span')].every((s) => { const r = s.getBoundingClientRect(); return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5; });
    });
    assert.ok(fits, 'a line of the Custom Model choice lies outside its button');
    await checkedScreenshot(page, { path: join(shots, `ai-custom-model-${theme}.png`), theme });
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// Once told as "Failed to process successful response": a reply the provider broke off.
test('a reply the provider cuts off says so, and keeps what came', async () => {
  const label = await provider('Anthropic', 'anthropic', 'claude-cut');
  const w = await openChat('Cut reply', { theme: 'dark' });
  const { page } = w;
  await chooseModel(page, label);
  // message_start, content_block_start and two text pieces, then the connection breaks.
  fake.script('anthropic', { text: 'The sales rose in March. April fell back.', pause: 50, cutAfter: 4 });
  await ask(page, 'How did the sales go?');
  const error = page.getByTestId('ai-error');
  await error.waitFor();
  assert.equal(await error.innerText(), "The provider's reply was cut off before it ended. Send the question again to ask anew.");
  assert.match(await page.locator('.ai-message.assistant .ai-markdown').last().innerText(), /^The sales ro/); // what came stays
  await checkedScreenshot(page, { path: join(shots, 'ai-cut-dark.png'), theme: 'dark' });
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// Questions and Markdown replies with lists, code and tables: a chat of `n` stored messages.
function history(n) {
  return Array.from({ length: n }, (_, i) => (i % 2 === 0
    ? { id: `u${i}`, role: 'user', parts: [{ type: 'text', text: `Question ${i}: which customers ordered more than ${i} items?` }] }
    : { id: `a${i}`, role: 'assistant', parts: [{ type: 'text', state: 'done', text: [`Answer ${i}: the **orders** table joins \`customers\`:`, '',
      '```sql', `SELECT name, count(*) FROM orders GROUP BY name HAVING count(*) > ${i};`, '```', '', '- north leads', '- south follows', '',
      '| region | orders |', '| --- | ---: |', `| north | ${i * 3} |`, `| south | ${i * 2} |`].join('\n') }] }));
}

// A 2,000-message chat once drew every message, so each key typed into the question box laid
// out the whole history (a quarter to half a second a key).
test('a long chat draws the messages in view, from the newest to the first', async () => {
  const count = 2000;
  const w = await openChat('Long chat', {
    before: async (cid) => {
      const id = await host.call('create_chat', { cid }, cid);
      await host.call('update_chat_messages', { id, messages: history(count) }, cid);
    },
  });
  const { page } = w;
  const list = page.getByTestId('ai-messages');
  const box = page.getByTestId('ai-input');
  // Every stored message has been taken in once the question can be sent.
  await box.fill('x');
  await page.locator('[data-testid="ai-send"]:enabled').waitFor({ timeout: 60000 });
  const newest = page.locator('.ai-message', { hasText: `Answer ${count - 1}:` });
  await newest.waitFor();
  const inView = async (locator) => {
    const [m, l] = [await locator.boundingBox(), await list.boundingBox()];
    return m !== null && m.y < l.y + l.height && m.y + m.height > l.y;
  };
  const drawn = () => page.getByTestId('ai-message').count();
  assert.ok(await drawn() < 100, `${await drawn()} of ${count} messages drawn`);
  assert.ok(await inView(newest), 'the newest message is in view');
  assert.equal(await newest.locator('table th').first().innerText(), 'region');

  // A question of several lines grows the box; the newest message stays in view above it.
  const listHeight = (await list.boundingBox()).height;
  await box.fill('one\ntwo\nthree\nfour\nfive\nsix\nseven\neight');
  await until(async () => (await list.boundingBox()).height < listHeight - 60);
  const grown = (await box.boundingBox()).height;
  assert.ok(grown > 116 && grown <= 176, `the box is ${grown} px high`);
  assert.ok(await inView(newest.locator('.ai-message-actions')), 'the newest message\'s actions are in view above the grown box');
  await box.fill('x');
  await until(async () => (await box.boundingBox()).height <= 58);

  // Scrolled to its start, the list draws the first messages, and back at its end the newest.
  const first = page.locator('.ai-user-text', { hasText: 'Question 0:' });
  await until(async () => {
    await list.evaluate((el) => { el.scrollTop = 0; });
    return (await first.count()) > 0 && inView(first);
  });
  assert.ok(await drawn() < 100, `${await drawn()} messages drawn at the start`);
  await until(async () => {
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    return (await newest.count()) > 0 && inView(newest);
  });
  assert.deepEqual(w.errors, []);
  await w.context.close();
});

// Tables came out as lines of pipes: the Markdown had no table syntax.
test('a reply holding a table draws the table, and HTML in its cells stays text', async () => {
  const label = await provider('Anthropic', 'anthropic', 'claude-table');
  for (const theme of ['light', 'dark']) {
    const w = await openChat(`Table ${theme}`, { theme });
    const { page } = w;
    await chooseModel(page, label);
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); void d.dismiss(); });
    fake.script('anthropic', { text: ['Sales by month:', '', '| month | total | note |', '| :--- | ---: | --- |',
      '| 2026-01 | 120 | ~~draft~~ |', '| 2026-02 | 80 | <img src=x onerror="window.__pwned=1"> |', '| 2026-03 | 150 | <script>window.__pwned=2</script> |',
      '', 'It took ~5 ms to ~10 ms.', '', '- [x] checked', '- [ ] open'].join('\n') });
    await ask(page, 'Sales as a table');
    const table = page.locator('.ai-message.assistant .ai-markdown table');
    await table.waitFor();
    const cells = await table.evaluate((t) => [...t.rows].map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(cells, [['month', 'total', 'note'], ['2026-01', '120', 'draft'],
      ['2026-02', '80', '<img src=x onerror="window.__pwned=1">'], ['2026-03', '150', '<script>window.__pwned=2</script>']]);
    assert.equal(await table.locator('th').nth(1).evaluate((c) => getComputedStyle(c).textAlign), 'right');
    assert.deepEqual(await page.locator('.ai-markdown del').allInnerTexts(), ['draft'], 'a single tilde strikes nothing through');
    await page.getByText('It took ~5 ms to ~10 ms.').waitFor();
    assert.equal(await page.locator('.ai-messages img, .ai-messages script').count(), 0);
    assert.deepEqual(await page.locator('.ai-markdown input[type="checkbox"]').evaluateAll((bs) => bs.map((b) => [b.checked, b.disabled])), [[true, true], [false, true]]);
    await checkedScreenshot(page, { path: join(shots, `ai-table-${theme}.png`), theme });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(w.errors, []);
    await w.context.close();
  }
});
