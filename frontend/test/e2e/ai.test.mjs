// The AI assistant's records and the HTTP relay through the page host, with the arguments and
// answers the assistant's pages use: providers, agents and a connection's chats in a real
// data.db, and fetch reaching a local page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startHost } from './host.mjs';

let host;
before(async () => { host = await startHost(); });
after(async () => { await host?.stop(); });

// The failure value of a call the host answers with 400.
async function refused(command, args) {
  const error = await host.call(command, args, 'settings').then(() => null, (e) => e);
  assert.ok(error, `${command} succeeded`);
  const m = /^\w+: 400 (.*)$/s.exec(error.message);
  assert.ok(m, error.message);
  return JSON.parse(m[1]);
}

test('providers and agents are kept and listed as the settings page sends them', async () => {
  const id = await host.call('create_provider', { name: 'Anthropic', config: { type: 'anthropic', apiKey: 'sk-test' }, models: [{ id: 'm' }] }, 'settings');
  assert.equal(typeof id, 'number');
  assert.deepEqual(await host.call('provider_list', {}, 'settings'),
    [{ id, name: 'Anthropic', config: { apiKey: 'sk-test', type: 'anthropic' }, models: [{ id: 'm' }] }]);
  const error = await refused('update_provider', { id, name: 'x', config: 'sk-test', models: [] });
  assert.equal(error, 'invalid args `config` for command `update_provider`: invalid type: string, expected a map');

  const agent = await host.call('create_agent', { name: 'Reviewer', instructions: 'Check the SQL.' }, 'settings');
  await host.call('update_agent', { id: agent, name: 'Reviewer', instructions: 'Check the SQL twice.' }, 'settings');
  assert.deepEqual(await host.call('agent_list', {}, 'settings'), [{ id: agent, name: 'Reviewer', instructions: 'Check the SQL twice.' }]);
  assert.equal(await host.call('delete_provider', { id }, 'settings'), null);
  assert.deepEqual(await host.call('provider_list', {}, 'settings'), []);
});

test('a connection keeps its chats until they are all cleared', async () => {
  const cid = 'c-1';
  const chat = await host.call('create_chat', { cid }, cid);
  await host.call('update_chat_config', { id: chat, config: { providerId: 1, model: 'm' } }, cid);
  await host.call('update_chat_messages', { id: chat, messages: [{ role: 'user', parts: [{ type: 'text', text: 'héllo' }] }] }, cid);
  await host.call('update_chat_name', { id: chat, name: 'First' }, cid);
  assert.deepEqual(await host.call('get_chat_detail', { id: chat }, cid),
    { config: { model: 'm', providerId: 1 }, messages: [{ parts: [{ text: 'héllo', type: 'text' }], role: 'user' }] });
  const [item] = await host.call('chat_list', { cid }, cid);
  assert.deepEqual(Object.keys(item), ['id', 'name', 'lastMessageAt', 'lastAccessedAt']);
  assert.equal(item.name, 'First');

  const fresh = await host.call('delete_all_chats', { cid }, cid);
  assert.equal(fresh.name, '');
  assert.deepEqual(await host.call('chat_list', { cid }, cid), [fresh]);
  assert.deepEqual(await host.call('get_chat_detail', { id: fresh.id }, cid), { config: { model: 'm', providerId: 1 }, messages: [] });
  assert.equal(await refused('get_chat_detail', { id: chat }), 'Local data database: Query returned no rows');
});

test('fetch answers the status and the text of a local page', async () => {
  const page = await host.call('fetch', { method: 'GET', url: `${host.url}connections.html?label=x` }, 'settings');
  assert.equal(page.status, 200);
  assert.match(page.body, /<html/i);
  const missing = await host.call('fetch', { method: 'GET', url: `${host.url}no-such-page` }, 'settings');
  assert.equal(missing.status, 404);
  const error = await refused('fetch', { method: 'PUT', url: host.url });
  assert.equal(error, 'invalid args `method` for command `fetch`: unknown variant `PUT`, expected `GET` or `POST`');
});
