#!/usr/bin/python3
"""Signs S3 requests with botocore, the AWS SDK for Python, for the differential signer test.

Each input line describes one request as tab-separated fields NAME=HEX, the value hex-encoded
(UTF-8 text, or the bytes of a file path):

  op          ListBuckets | ListObjectsV2 | GetObject | PutObject | DeleteObject
  endpoint    the endpoint URL          region, amz_date, access_key, secret_key
  Bucket, Key, Prefix, ContinuationToken, MaxKeys, ContentType   the operation's members
  meta:NAME   one user metadata entry    body_file   the path of the body (PutObject)

botocore builds the request from the operation's members as its own client does (the S3 model,
its REST-XML serializer, its URL joining) and signs it with its S3 Signature Version 4 signer,
at the request time given. Each answer line is "URL AUTHORIZATION CANONICAL_REQUEST", each
hex-encoded, or "skip REASON" when this botocore's model lacks a member the request sets.
"""
import datetime
import sys
import types

try:
    import awscli  # noqa: F401  Debian's awscli carries its own botocore and makes it importable
except ImportError:
    pass
import botocore.auth
import botocore.awsrequest
import botocore.credentials
import botocore.serialize
import botocore.session

MEMBERS = ('Bucket', 'Key', 'Prefix', 'ContinuationToken', 'MaxKeys', 'ContentType')


def frozen_datetime(moment):
    """The datetime module as the signer sees it, with its clock stopped at `moment`."""
    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return moment

        @classmethod
        def now(cls, tz=None):
            return moment.replace(tzinfo=tz) if tz else moment

    shim = types.SimpleNamespace(**{name: getattr(datetime, name) for name in dir(datetime) if not name.startswith('__')})
    shim.datetime = Frozen
    return shim


def sign(fields, model, serializer):
    text = {name: bytes.fromhex(value).decode('utf-8') for name, value in fields.items() if name != 'body_file'}
    operation = model.operation_model(text['op'])
    members = operation.input_shape.members if operation.input_shape else {}
    params = {}
    for name in MEMBERS:
        if name in text:
            if name not in members:
                return 'skip %s has no %s in this botocore' % (text['op'], name)
            params[name] = int(text[name]) if name == 'MaxKeys' else text[name]
    metadata = {name[5:]: value for name, value in text.items() if name.startswith('meta:')}
    if metadata:
        params['Metadata'] = metadata
    if 'body_file' in fields:
        with open(bytes.fromhex(fields['body_file']), 'rb') as f:
            params['Body'] = f.read()
    elif text['op'] == 'PutObject':
        params['Body'] = b''

    request_dict = serializer.serialize_to_request(params, operation)
    botocore.awsrequest.prepare_request_dict(request_dict, endpoint_url=text['endpoint'])
    request = botocore.awsrequest.create_request_object(request_dict)

    moment = datetime.datetime.strptime(text['amz_date'], '%Y%m%dT%H%M%SZ')
    botocore.auth.datetime = frozen_datetime(moment)
    signer = botocore.auth.S3SigV4Auth(
        botocore.credentials.Credentials(text['access_key'], text['secret_key']), 's3', text['region'])
    seen = {}
    canonical_request = signer.canonical_request
    signer.canonical_request = lambda r: seen.setdefault('canonical', canonical_request(r))
    signer.add_auth(request)
    return ' '.join(part.encode('utf-8').hex() for part in (request.url, request.headers['Authorization'], seen['canonical']))


def main():
    model = botocore.session.get_session().get_service_model('s3')
    serializer = botocore.serialize.create_serializer(model.metadata['protocol'], include_validation=False)
    for line in sys.stdin:
        line = line.rstrip('\n')
        if not line:
            continue
        fields = dict(field.split('=', 1) for field in line.split('\t'))
        print(sign(fields, model, serializer), flush=False)
    sys.stdout.flush()


if __name__ == '__main__':
    main()
