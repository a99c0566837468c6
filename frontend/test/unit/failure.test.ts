import { describe, expect, it } from 'vitest';
import { failureMessage } from '../../src/ui/failure';

// The refusals of the HTTP kinds, as their clients word them: a refused login was titled only
// "Error", a JSON reply was pasted whole with the service's message somewhere inside, and a text
// beginning "Error: " repeated the title.
describe('failure messages', () => {
  it('titles a refused login, puts the service message first and says "Error" once', () => {
    const cases: { text: string; title: string; shown: string }[] = [
      { text: 'HTTP Status: 401 Unauthorized, Body: {"error":{"code":401,"message":"wrong password for user root"}}', title: 'authFailed',
        shown: 'wrong password for user root\n\nHTTP Status: 401 Unauthorized, Body: {"error":{"code":401,"message":"wrong password for user root"}}' },
      { text: 'Response: HTTP Status: 403 Forbidden, {"errors":[{"code":10000,"message":"Authentication error"}]}', title: 'authFailed',
        shown: 'Authentication error\n\nResponse: HTTP Status: 403 Forbidden, {"errors":[{"code":10000,"message":"Authentication error"}]}' },
      { text: 'Error: HTTP Status: 403 Forbidden, Code: 10000, Message: Authentication error', title: 'authFailed',
        shown: 'HTTP Status: 403 Forbidden, Code: 10000, Message: Authentication error' },
      { text: 'HTTP error: HTTP 403 Forbidden: Invalid access token.', title: 'authFailed', shown: 'HTTP error: HTTP 403 Forbidden: Invalid access token.' },
      { text: 'HTTP status 401 Unauthorized: Unauthorized', title: 'authFailed', shown: 'HTTP status 401 Unauthorized: Unauthorized' },
      { text: '403 Forbidden:\nCode: 10000, Message: `Authentication error`\n', title: 'authFailed', shown: '403 Forbidden:\nCode: 10000, Message: `Authentication error`\n' },
      { text: 'Response: HTTP Status: 401 Unauthorized', title: 'authFailed', shown: 'Response: HTTP Status: 401 Unauthorized' },
      { text: 'Auth error: invalid_grant', title: 'authFailed', shown: 'Auth error: invalid_grant' },
      { text: 'Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.', title: 'authFailed', shown: 'Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.' },
      { text: 'BigQuery: Auth error: token endpoint: {"error":"invalid_grant","error_description":"Invalid JWT Signature."}', title: 'authFailed',
        shown: 'Invalid JWT Signature.\n\nBigQuery: Auth error: token endpoint: {"error":"invalid_grant","error_description":"Invalid JWT Signature."}' },
      // Not a refused login: the title stays, the text is the kind's own.
      { text: 'HTTP Status: 500 Internal Server Error, Body: {"message":"boom"}', title: 'error', shown: 'boom\n\nHTTP Status: 500 Internal Server Error, Body: {"message":"boom"}' },
      { text: 'HTTP: kind=connect, cause=Connection refused, url=http://127.0.0.1:1/', title: 'error', shown: 'HTTP: kind=connect, cause=Connection refused, url=http://127.0.0.1:1/' },
      { text: 'Error: No bucket to open: set the default bucket, or turn on "List all buckets"', title: 'error', shown: 'No bucket to open: set the default bucket, or turn on "List all buckets"' },
      { text: 'Response: HTTP Status: 404 Not Found, Message: {not json', title: 'error', shown: 'Response: HTTP Status: 404 Not Found, Message: {not json' },
      { text: 'error returned from database: table 4010 does not exist', title: 'error', shown: 'error returned from database: table 4010 does not exist' },
    ];
    for (const c of cases) expect(failureMessage(c.text), c.text).toEqual({ title: c.title, text: c.shown });
  });
});
