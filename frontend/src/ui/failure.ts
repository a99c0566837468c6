// How a failure's text is put before the user in a message: the text itself stays whole (each
// kind words its own failures), but a service that refused the login (HTTP 401 or 403) is said
// to have refused it in the title, the service's own message is put first where its JSON reply
// carries one, and the "Error: " the text may begin with is not said twice under the title
// "Error".

export interface FailureMessage {
  title: 'error' | 'authFailed'; // a text key of the runtime's resources
  text: string;
}

// A status of 401 or 403 where the HTTP kinds write one: "HTTP Status: 401 Unauthorized",
// "HTTP 403 Forbidden", "HTTP status 401 …", "Status: 403", or the status opening the text.
const refusedLogin = /(?:^|\bHTTP(?:\s+status)?:?\s+|\bStatus:\s+)(?:401|403)\b/im;
// The authentication library's own failure, or an OAuth token endpoint refusing the grant
// (BigQuery's service-account login).
const authLibrary = /(?:^|: )Auth error: |\binvalid_(?:grant|client)\b/;

// The service's message in a JSON reply quoted in the text: the first object found, read the
// way the services write them ({"message"}, {"error": {"message"}}, {"error": "…"},
// {"errors": [{"message"}]}, {"detail"}).
export function serviceMessage(text: string): string | null {
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end <= start) return null;
  let body: unknown;
  try {
    body = JSON.parse(text.slice(start, end + 1));
  } catch {
    return null;
  }
  return messageOf(body, 0);
}

const depthLimit = 4; // how deep a reply nests its message at most, in the services we know

function messageOf(v: unknown, depth: number): string | null {
  if (depth > depthLimit || v === null || typeof v !== 'object') return null;
  if (Array.isArray(v)) {
    for (const e of v) {
      const m = messageOf(e, depth + 1);
      if (m) return m;
    }
    return null;
  }
  const o = v as Record<string, unknown>;
  for (const k of ['message', 'detail', 'error_description']) if (typeof o[k] === 'string' && o[k] !== '') return o[k] as string;
  if (typeof o.error === 'string' && o.error !== '') return o.error;
  return messageOf(o.error, depth + 1) ?? messageOf(o.errors, depth + 1);
}

export function failureMessage(text: string): FailureMessage {
  const auth = refusedLogin.test(text) || authLibrary.test(text);
  const own = serviceMessage(text);
  const whole = text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
  return { title: auth ? 'authFailed' : 'error', text: own && !whole.startsWith(own) ? `${own}\n\n${whole}` : whole };
}
