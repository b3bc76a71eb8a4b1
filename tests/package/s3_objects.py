#!/usr/bin/python3
"""Puts the package test's images into a bucket of the local S3 server, writes the S3 notification
that announces them, and checks afterwards what the function made of them.

    s3_objects.py put BUCKET IMAGES_DIR EVENT_FILE
    s3_objects.py check-done BUCKET IMAGES_DIR        optimised: smaller, marked "done", same type
    s3_objects.py check-untouched BUCKET IMAGES_DIR   still the very bytes that were uploaded

The server comes from the usual AWS_* variables (AWS_ENDPOINT_URL_S3 for its address)."""
import json
import os
import sys
import urllib.parse

import boto3
from botocore.config import Config

# Keys with a space and a non-ASCII letter, so that the notification carries them URL-encoded.
IMAGES = [
    ("sample.jpg", "photos/2024/café terrace.jpg", "image/jpeg", b"\xff\xd8\xff"),
    ("sample.png", "photos/2024/map legend.png", "image/png", b"\x89PNG\r\n\x1a\n"),
]


def client():
    return boto3.client(
        "s3",
        endpoint_url=os.environ["AWS_ENDPOINT_URL_S3"],
        region_name=os.environ.get("AWS_REGION", "us-east-1"),
        config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 3}),
    )


def notification(bucket, keys_and_sizes):
    records = []
    for key, size in keys_and_sizes:
        records.append({
            "eventVersion": "2.1",
            "eventSource": "aws:s3",
            "awsRegion": os.environ.get("AWS_REGION", "us-east-1"),
            "eventTime": "2026-03-07T09:15:02.123Z",
            "eventName": "ObjectCreated:Put",
            "userIdentity": {"principalId": "AWS:AIDAEXAMPLEPRINCIPAL"},
            "requestParameters": {"sourceIPAddress": "127.0.0.1"},
            "responseElements": {"x-amz-request-id": "C3D13FE58DE4C810", "x-amz-id-2": "example"},
            "s3": {
                "s3SchemaVersion": "1.0",
                "configurationId": "optimise-on-upload",
                "bucket": {"name": bucket, "ownerIdentity": {"principalId": "A3NL1KOZZKExample"},
                           "arn": "arn:aws:s3:::" + bucket},
                "object": {"key": urllib.parse.quote_plus(key, safe="/"), "size": size,
                           "eTag": "d41d8cd98f00b204e9800998ecf8427e", "sequencer": "0062E99A88DC407460"},
            },
        })
    return {"Records": records}


def put(s3, bucket, folder, event_file):
    existing = [b["Name"] for b in s3.list_buckets().get("Buckets", [])]
    if bucket not in existing:
        s3.create_bucket(Bucket=bucket)
    announced = []
    for name, key, content_type, _ in IMAGES:
        with open(os.path.join(folder, name), "rb") as f:
            body = f.read()
        s3.put_object(Bucket=bucket, Key=key, Body=body, ContentType=content_type)
        announced.append((key, len(body)))
    with open(event_file, "w") as f:
        json.dump(notification(bucket, announced), f)


def check(s3, bucket, folder, want_done):
    failures = []
    for name, key, content_type, signature in IMAGES:
        with open(os.path.join(folder, name), "rb") as f:
            original = f.read()
        got = s3.get_object(Bucket=bucket, Key=key)
        body = got["Body"].read()
        status = got.get("Metadata", {}).get("quillmark-status", "")
        if want_done:
            problems = []
            if status != "done":
                problems.append("quillmark-status is %r, not 'done'" % status)
            if len(body) >= len(original):
                problems.append("not smaller (%d -> %d bytes)" % (len(original), len(body)))
            if not body.startswith(signature):
                problems.append("no longer starts like a %s file" % content_type)
            if got.get("ContentType") != content_type:
                problems.append("content type %r" % got.get("ContentType"))
            verdict = "; ".join(problems) or "optimised %d -> %d bytes, quillmark-status: done" % (
                len(original), len(body))
        else:
            problems = [] if body == original and not status else ["changed (status %r, %d bytes)" % (status, len(body))]
            verdict = "; ".join(problems) or "untouched"
        print("  s3://%s/%s: %s" % (bucket, key, verdict))
        failures += problems
    return not failures


def main():
    command, bucket, folder = sys.argv[1:4]
    s3 = client()
    if command == "put":
        put(s3, bucket, folder, sys.argv[4])
        return 0
    if command in ("check-done", "check-untouched"):
        return 0 if check(s3, bucket, folder, command == "check-done") else 1
    print("unknown command " + command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
