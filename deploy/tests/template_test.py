#!/usr/bin/python3
"""Checks deploy/template.yaml against the code it deploys.

The IAM policy must grant exactly the S3 actions the function performs: the operations are read
from the sources of the function and of the overwrite module (calls of the S3 client's operations,
and the headers their writes carry), so a new call that the policy does not grant fails here, and
so does a grant that no call needs. The settings the function reads must all be parameters with
their documented defaults, and the trigger must cover JPEG and PNG names.

    template_test.py [REPOSITORY_ROOT]
"""
import copy
import os
import re
import sys
import unittest

import yaml

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
TEMPLATE = os.path.join(ROOT, "deploy", "template.yaml")
CLIENT_HEADER = os.path.join(ROOT, "platform", "s3", "include", "s3", "client.h")
CALLER_SOURCES = [os.path.join(ROOT, "function", "src"), os.path.join(ROOT, "s3-overwrite", "src")]

# IAM actions an S3 operation needs. A PutObject (or CopyObject) carrying tags also needs
# s3:PutObjectTagging, one carrying a canned ACL or grants also needs s3:PutObjectAcl.
ACTIONS = {
    "HeadObject": {"s3:GetObject"},
    "GetObject": {"s3:GetObject"},
    "GetObjectTagging": {"s3:GetObjectTagging"},
    "GetObjectAcl": {"s3:GetObjectAcl"},
    "PutObject": {"s3:PutObject"},
    "PutObjectAcl": {"s3:PutObjectAcl"},
    "CopyObject": {"s3:GetObject", "s3:PutObject"},
    "ListObjectsV2": {"s3:ListBucket"},
    "DeleteObject": {"s3:DeleteObject"},
    "CreateBucket": {"s3:CreateBucket"},
    "DeleteBucket": {"s3:DeleteBucket"},
    "GetBucketRegion": {"s3:GetBucketLocation"},
}
# Actions granted on a bucket's own ARN; every other action is granted on its objects.
BUCKET_ACTIONS = {"s3:GetBucketLocation", "s3:ListBucket", "s3:CreateBucket", "s3:DeleteBucket"}
WRITES = {"PutObject", "CopyObject"}

# Every setting the function reads from its environment, with its default. The template chooses
# its own default for the settings in TEMPLATE_DEFAULTS.
SETTINGS = {
    "LICENSE_TOKEN": "",
    "QUALITY": "medium",
    "JPEG_QUALITY": "",
    "PNG_QUALITY": "",
    "ACL": "public-read",
    "BACKUP_BUCKET": "",
    "BACKUP_PREFIX": "",
    "BACKUP_ACL": "private",
    "MIN_SIZE": "5120",
    "MAX_SIZE": "3145728",
    "LANGUAGE": "en",
    "LOG_LEVEL": "info",
    "QM6_REPORTING_ENV": "prd",
    "METRICS": "",
    "METRICS_NAMESPACE": "quillmark6",
}

# ACL: the function's public-read is refused on the bucket the template creates (new buckets
# block public ACLs) and would make private images public on an existing bucket with ACLs enabled.
# BACKUP_ACL: the function's private is refused by a backup bucket with ACLs disabled, the default
# for buckets since 2023; sending none keeps the copy private to the bucket's owner everywhere.
# variable: (its parameter, {UseExistingBucket: the value the function gets when the parameter is
# left empty}).
TEMPLATE_DEFAULTS = {
    "ACL": ("Acl", {"false": "bucket-owner-full-control", "true": "_keep"}),
    "BACKUP_ACL": ("BackupAcl", {"false": "_keep", "true": "_keep"}),
}
CANNED_ACL_HEADER = os.path.join(ROOT, "platform", "s3", "include", "s3", "canned_acl.h")


class Tagged:
    """A CloudFormation short-form function such as !Ref or !Sub, kept as written."""

    def __init__(self, tag, value):
        self.tag, self.value = tag, value

    def __repr__(self):
        return "%s %r" % (self.tag, self.value)


class TemplateLoader(yaml.SafeLoader):
    pass


def _construct_tagged(loader, tag_suffix, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    return Tagged("!" + tag_suffix, value)


TemplateLoader.add_multi_constructor("!", _construct_tagged)


def load_template(path=TEMPLATE):
    with open(path, encoding="utf-8") as f:
        return yaml.load(f, Loader=TemplateLoader)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def client_operations():
    """The operations the S3 client offers: its public member functions returning a Result."""
    with open(CLIENT_HEADER, encoding="utf-8") as f:
        header = strip_comments(f.read())
    return set(re.findall(r"Result<[^;]*?>\s+([A-Z]\w*)\s*\(", header))


def source_files():
    for folder in CALLER_SOURCES:
        for directory, _, names in os.walk(folder):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".hpp")):
                    path = os.path.join(directory, name)
                    with open(path, encoding="utf-8") as f:
                        yield path, strip_comments(f.read())


def required_actions():
    """(actions on the watched bucket, actions on the backup bucket, the calls found)."""
    operations = client_operations()
    call = re.compile(r"(?:\.|->)\s*(%s)\s*\(" % "|".join(sorted(operations)))
    source, backup, found = set(), set(), {}
    for path, text in source_files():
        called = set(call.findall(text))
        if not called:
            continue
        found[os.path.relpath(path, ROOT)] = sorted(called)
        extras = set()
        if re.search(r"\.Tagging\s*=", text):
            extras.add("s3:PutObjectTagging")
        if re.search(r"\.(ACL|Grant\w+)\s*=", text):
            extras.add("s3:PutObjectAcl")
        for op in called:
            if op not in ACTIONS:
                raise AssertionError("%s calls S3 %s, which this test cannot map to IAM actions: add it to ACTIONS"
                                     % (os.path.relpath(path, ROOT), op))
            source |= ACTIONS[op]
        # The backup copy is written by the file that names the backup bucket, with the headers
        # that file sets.
        writes_backup = re.search(r"\bBucket\s*=\s*[\w.>-]*BackupBucket\b", text)
        if writes_backup:
            for op in called & (WRITES | {"PutObjectAcl"}):
                backup |= ACTIONS[op] - {"s3:GetObject"}
            if called & WRITES:
                backup |= extras
            # A bucket's own settings that file reads are the backup bucket's.
            for op in called:
                moved = ACTIONS[op] & BUCKET_ACTIONS
                backup |= moved
                source -= moved
    # A tag or grant header written anywhere may travel with any write of the watched bucket.
    all_text = "\n".join(text for _, text in source_files())
    if source & {"s3:PutObject"}:
        if re.search(r"\.Tagging\s*=", all_text):
            source.add("s3:PutObjectTagging")
        if re.search(r"\.(ACL|Grant\w+)\s*=", all_text):
            source.add("s3:PutObjectAcl")
    return source, backup, found


def resolve(template, value, parameters):
    """The value of !Ref, !If, !Equals, !Not and !Condition for the given parameter values (the
    others take their defaults)."""
    if not isinstance(value, Tagged):
        return value
    if value.tag == "!Ref":
        if value.value in parameters:
            return parameters[value.value]
        return str(template["Parameters"][value.value].get("Default"))
    if value.tag == "!Equals":
        left, right = (resolve(template, v, parameters) for v in value.value)
        return left == right
    if value.tag == "!Not":
        return not resolve(template, value.value[0], parameters)
    if value.tag == "!Condition":
        return resolve(template, template["Conditions"][value.value], parameters)
    if value.tag == "!If":
        name, when_true, when_false = value.value
        chosen = resolve(template, template["Conditions"][name], parameters)
        return resolve(template, when_true if chosen else when_false, parameters)
    raise AssertionError("cannot resolve %r" % (value,))


def function_resource(template):
    functions = [r for r in template["Resources"].values() if r.get("Type") == "AWS::Serverless::Function"]
    assert len(functions) == 1, "expected exactly one function, found %d" % len(functions)
    return functions[0]["Properties"]


def policy_statements(properties):
    """(statement, the parameter naming its bucket) for every statement of the inline policies;
    statements inside !If count as granted."""
    out = []
    for policy in properties.get("Policies", []):
        if not isinstance(policy, dict) or "Statement" not in policy:
            raise AssertionError("only inline policy documents are allowed, found %r" % (policy,))
        for statement in policy["Statement"]:
            candidates = [statement]
            if isinstance(statement, Tagged) and statement.tag == "!If":
                candidates = [s for s in statement.value[1:] if isinstance(s, dict)]
            for s in candidates:
                out.append(s)
    return out


def resource_bucket_parameter(resource, actions):
    """The parameter a statement's Resource names, from its !Sub "arn:...:s3:::${Param}/*" (the
    bucket's objects) or "arn:...:s3:::${Param}" (the bucket, for BUCKET_ACTIONS alone)."""
    if not (isinstance(resource, Tagged) and resource.tag == "!Sub" and isinstance(resource.value, str)):
        raise AssertionError("Resource must be one !Sub ARN, found %r" % (resource,))
    match = re.fullmatch(r"arn:\$\{AWS::Partition\}:s3:::\$\{(\w+)\}(/\*)?", resource.value)
    if not match:
        raise AssertionError("Resource must be one bucket or its objects, named by a parameter, found %r"
                             % resource.value)
    on_objects = match.group(2) is not None
    misplaced = [a for a in actions if (a in BUCKET_ACTIONS) == on_objects]
    if misplaced:
        raise AssertionError("%s granted on %r, which does not apply to it" % (misplaced, resource.value))
    return match.group(1)


def granted_by_bucket(template):
    granted = {}
    for statement in policy_statements(function_resource(template)):
        if statement.get("Effect") != "Allow":
            raise AssertionError("unexpected statement effect %r" % statement.get("Effect"))
        actions = statement["Action"]
        actions = [actions] if isinstance(actions, str) else actions
        for action in actions:
            if "*" in action:
                raise AssertionError("wildcard action %r" % action)
        resources = statement["Resource"]
        resources = resources if isinstance(resources, list) else [resources]
        for resource in resources:
            granted.setdefault(resource_bucket_parameter(resource, actions), set()).update(actions)
    return granted


def policy_problems(template):
    source, backup, _ = required_actions()
    granted = granted_by_bucket(template)
    watched = granted.pop("BucketName", set())
    backup_granted = granted.pop("BackupBucket", set())
    problems = []
    for bucket, actions in granted.items():
        problems.append("grants %s on an unexpected bucket parameter %s" % (sorted(actions), bucket))
    for what, need, have in (("watched bucket", source, watched), ("backup bucket", backup, backup_granted)):
        if need - have:
            problems.append("the code needs %s on the %s, the policy does not grant it" % (sorted(need - have), what))
        if have - need:
            problems.append("the policy grants %s on the %s, which no call needs" % (sorted(have - need), what))
    return problems


class TemplateTest(unittest.TestCase):
    def setUp(self):
        self.template = load_template()
        self.function = function_resource(self.template)

    def test_calls_are_found_in_the_sources(self):
        source, backup, found = required_actions()
        # The pipeline reads heads and bodies, tags and ACLs, and writes objects and backups; if
        # none of that is found, the search itself is broken.
        self.assertTrue({"s3:GetObject", "s3:PutObject"} <= source, found)
        self.assertIn("s3:PutObject", backup, found)

    def test_policy_grants_exactly_what_the_code_calls(self):
        self.assertEqual(policy_problems(self.template), [])

    def test_a_missing_or_extra_grant_is_reported(self):
        for bucket_param, change, expected in (
                ("BucketName", lambda a: a.remove("s3:PutObjectTagging"), "does not grant"),
                ("BackupBucket", lambda a: a.remove("s3:PutObjectAcl"), "does not grant"),
                ("BucketName", lambda a: a.append("s3:DeleteObject"), "no call needs")):
            with self.subTest(bucket=bucket_param, expected=expected):
                mutated = copy.deepcopy(self.template)
                for statement in policy_statements(function_resource(mutated)):
                    actions = statement["Action"]
                    if isinstance(actions, list) and resource_bucket_parameter(statement["Resource"],
                                                                               actions) == bucket_param:
                        change(actions)
                problems = policy_problems(mutated)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_function_runs_the_arm64_package_on_al2023(self):
        self.assertEqual(self.function["Runtime"], "provided.al2023")
        self.assertEqual(self.function["Architectures"], ["arm64"])
        self.assertEqual(self.function["Handler"], "bootstrap")
        self.assertEqual(os.path.normpath(os.path.join(ROOT, "deploy", self.function["CodeUri"])),
                         os.path.join(ROOT, "dist", "quillmark6-lambda-arm64.zip"))

    def test_outputs_repeat_the_functions_memory_and_architecture(self):
        outputs = self.template["Outputs"]
        self.assertEqual(outputs["FunctionMemorySize"]["Value"], str(self.function["MemorySize"]))
        self.assertEqual([outputs["FunctionArchitecture"]["Value"]], self.function["Architectures"])

    def test_every_setting_is_a_parameter_with_its_default(self):
        variables = self.function["Environment"]["Variables"]
        self.assertEqual(set(variables), set(SETTINGS))
        parameters = self.template["Parameters"]
        for name, default in SETTINGS.items():
            if name in TEMPLATE_DEFAULTS:
                continue
            with self.subTest(variable=name):
                value = variables[name]
                self.assertIsInstance(value, Tagged)
                self.assertEqual(value.tag, "!Ref")
                self.assertEqual(str(parameters[value.value].get("Default")), default)

    def test_acl_defaults_to_a_value_that_works_and_changes_no_access_in_either_mode(self):
        variables = self.function["Environment"]["Variables"]
        for name, (parameter, by_mode) in TEMPLATE_DEFAULTS.items():
            value = variables[name]
            for existing, expected in by_mode.items():
                with self.subTest(variable=name, existing=existing):
                    self.assertEqual(resolve(self.template, value, {"UseExistingBucket": existing}), expected)
                    # A value the user sets is used as it is, in both modes.
                    for chosen in ("public-read", "private", "_keep"):
                        self.assertEqual(
                            resolve(self.template, value, {"UseExistingBucket": existing, parameter: chosen}), chosen)

    def test_acl_parameters_allow_only_what_the_function_accepts(self):
        # The function refuses anything but S3's canned object ACLs and _keep; so does the stack.
        with open(CANNED_ACL_HEADER, encoding="utf-8") as f:
            header = f.read()
        listed = re.search(r"kCannedObjectAcls\{(.*?)\};", header, re.S)
        self.assertIsNotNone(listed)
        canned = set(re.findall(r'"([a-z-]+)"', listed.group(1)))
        self.assertIn("bucket-owner-full-control", canned)
        for _, (parameter, _) in TEMPLATE_DEFAULTS.items():
            with self.subTest(parameter=parameter):
                allowed = self.template["Parameters"][parameter].get("AllowedValues")
                self.assertEqual(set(allowed or []), canned | {"", "_keep"})

    def test_trigger_covers_jpeg_and_png_names_of_the_watched_bucket(self):
        bucket = self.template["Resources"]["ImageBucket"]
        self.assertEqual(bucket["Properties"]["BucketName"].value, "BucketName")
        self.assertEqual(bucket.get("DeletionPolicy"), "Retain")
        suffixes = set()
        for rule in bucket["Properties"]["NotificationConfiguration"]["LambdaConfigurations"]:
            self.assertEqual(rule["Event"], "s3:ObjectCreated:*")
            self.assertEqual(rule["Function"].tag, "!GetAtt")
            self.assertEqual(rule["Function"].value, "OptimizerFunction.Arn")
            rules = rule["Filter"]["S3Key"]["Rules"]
            self.assertEqual([r["Name"] for r in rules], ["suffix"])
            suffixes.add(rules[0]["Value"])
        self.assertEqual(suffixes, {".jpg", ".jpeg", ".png", ".JPG", ".JPEG", ".PNG"})
        # S3 may invoke the function only once the permission exists.
        self.assertIn("InvokeFromBucket", bucket.get("DependsOn", []))

    def test_existing_bucket_mode_creates_no_bucket(self):
        parameter = self.template["Parameters"]["UseExistingBucket"]
        self.assertEqual(parameter["Default"], "false")
        self.assertEqual(sorted(parameter["AllowedValues"]), ["false", "true"])
        condition = self.template["Conditions"]["CreateBucket"]
        self.assertEqual(condition.tag, "!Equals")
        self.assertEqual(condition.value[0].value, "UseExistingBucket")
        self.assertEqual(condition.value[1], "false")
        buckets = [name for name, r in self.template["Resources"].items() if r.get("Type") == "AWS::S3::Bucket"]
        self.assertEqual(buckets, ["ImageBucket"])
        self.assertEqual(self.template["Resources"]["ImageBucket"].get("Condition"), "CreateBucket")
        # Nothing else may name the bucket resource: it is absent in existing-bucket mode.
        for name, resource in self.template["Resources"].items():
            if name != "ImageBucket":
                self.assertNotIn("ImageBucket", repr(resource), name)
        self.assertNotIn("ImageBucket", repr(self.template.get("Outputs", {})))

    def test_only_the_watched_bucket_of_this_account_may_invoke(self):
        permissions = [r for r in self.template["Resources"].values() if r.get("Type") == "AWS::Lambda::Permission"]
        self.assertEqual(len(permissions), 1)
        permission = permissions[0]
        self.assertNotIn("Condition", permission)  # both modes need it
        props = permission["Properties"]
        self.assertEqual(props["Action"], "lambda:InvokeFunction")
        self.assertEqual(props["Principal"], "s3.amazonaws.com")
        self.assertEqual(props["FunctionName"].value, "OptimizerFunction.Arn")
        self.assertEqual(props["SourceArn"].tag, "!Sub")
        self.assertEqual(props["SourceArn"].value, "arn:${AWS::Partition}:s3:::${BucketName}")
        self.assertEqual(props["SourceAccount"].tag, "!Ref")
        self.assertEqual(props["SourceAccount"].value, "AWS::AccountId")
    def test_batch_operations_role_reaches_the_function_and_the_command_prefix_only(self):
        role = self.template["Resources"]["BatchOperationsRole"]
        self.assertEqual(role["Type"], "AWS::IAM::Role")
        self.assertNotIn("Condition", role)
        trust = role["Properties"]["AssumeRolePolicyDocument"]["Statement"]
        self.assertEqual(trust, [{"Effect": "Allow", "Principal": {"Service": "batchoperations.s3.amazonaws.com"},
                                  "Action": "sts:AssumeRole"}])
        policies = role["Properties"]["Policies"]
        self.assertEqual(len(policies), 1)
        granted = {}
        for statement in policies[0]["PolicyDocument"]["Statement"]:
            self.assertEqual(statement["Effect"], "Allow")
            resource = statement["Resource"]
            granted[statement["Action"]] = (resource.tag, resource.value)
        # The command writes its manifest and reads its report under this prefix by default.
        with open(os.path.join(ROOT, "cli", "src", "commands", "s3_batch_operations.cpp"), encoding="utf-8") as f:
            prefix = re.search(r'kDefaultReportPrefix = "([^"]+)"', f.read()).group(1)
        objects = ("!Sub", "arn:${AWS::Partition}:s3:::${BucketName}/%s/*" % prefix)
        self.assertEqual(granted, {"lambda:InvokeFunction": ("!GetAtt", "OptimizerFunction.Arn"),
                                   "s3:GetObject": objects, "s3:PutObject": objects})
        output = self.template["Outputs"]["BatchOperationsRoleArn"]["Value"]
        self.assertEqual((output.tag, output.value), ("!GetAtt", "BatchOperationsRole.Arn"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
