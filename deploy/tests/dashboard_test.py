#!/usr/bin/python3
"""Checks the dashboard and the alarm of deploy/template.yaml against the metrics the function
really writes: every metric a widget or the alarm draws must be one the function's EMF documents
publish (or one of Lambda's own metrics of this function), with dimension values it emits.

    dashboard_test.py REPOSITORY_ROOT EMF_DOCUMENTS_PROGRAM
"""
import json
import os
import re
import subprocess
import sys
import unittest

EMF_DOCUMENTS = sys.argv.pop(2) if len(sys.argv) > 2 else None
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import template_test  # noqa: E402  (takes the repository root from the command line)
from template_test import Tagged  # noqa: E402

LAMBDA_METRICS = {"Errors", "Throttles", "Duration", "Invocations", "ConcurrentExecutions"}
# Stand-ins for what CloudFormation fills in when it creates the stack.
RUNTIME_VALUES = {
    "AWS::Region": "eu-west-1",
    "OptimizerFunction": "stack-OptimizerFunction-ABC",
    "FailedObjectsAlarm.Arn": "arn:aws:cloudwatch:eu-west-1:123456789012:alarm:stack-FailedObjectsAlarm-ABC",
}


def emitted(namespace):
    """{(metric, frozenset of dimension names)} and {dimension name: values seen} of the documents."""
    out = subprocess.run([EMF_DOCUMENTS, namespace], check=True, capture_output=True, text=True).stdout
    metrics, values = set(), {}
    for line in out.splitlines():
        document = json.loads(line)
        for directive in document["_aws"]["CloudWatchMetrics"]:
            assert directive["Namespace"] == namespace
            for dimensions in directive["Dimensions"]:
                for metric in directive["Metrics"]:
                    metrics.add((metric["Name"], frozenset(dimensions)))
                for name in dimensions:
                    values.setdefault(name, set()).add(document[name])
    return metrics, values


def defaults(template):
    return {name: str(p.get("Default", "")) for name, p in template["Parameters"].items()}


def substitute(text, values):
    def one(match):
        name = match.group(1)
        if name not in values:
            raise AssertionError("the dashboard names ${%s}, which is neither a parameter nor known here" % name)
        return values[name]
    return re.sub(r"\$\{([^}!]+)\}", one, text)


def dashboard_body(template, parameters):
    body = template["Resources"]["MetricsDashboard"]["Properties"]["DashboardBody"]
    assert isinstance(body, Tagged) and body.tag == "!Sub", body
    return json.loads(substitute(body.value, dict(parameters, **RUNTIME_VALUES)))


def evaluate(condition, template, parameters):
    """A condition of the template for the given parameter values."""
    if isinstance(condition, Tagged):
        tag, value = condition.tag, condition.value
        if tag == "!Ref":
            return parameters[value]
        if tag == "!Equals":
            return evaluate(value[0], template, parameters) == evaluate(value[1], template, parameters)
        if tag == "!Not":
            return not evaluate(value[0], template, parameters)
        if tag == "!And":
            return all(evaluate(v, template, parameters) for v in value)
        if tag == "!Or":
            return any(evaluate(v, template, parameters) for v in value)
        if tag == "!Condition":
            return evaluate(template["Conditions"][value], template, parameters)
        raise AssertionError("cannot evaluate %r" % condition)
    return condition


def metric_entries(widget):
    """(namespace, name, {dimension: value}, options) of every metric of a metric widget;
    expressions come back as (None, expression, {}, options)."""
    for entry in widget["properties"]["metrics"]:
        options = entry[-1] if isinstance(entry[-1], dict) else {}
        plain = entry[:-1] if options else entry
        if not plain:
            yield None, options["expression"], {}, options
            continue
        assert "..." not in plain and "." not in plain, "write every metric in full: %r" % entry
        namespace, name, rest = plain[0], plain[1], plain[2:]
        assert len(rest) % 2 == 0, entry
        yield namespace, name, dict(zip(rest[::2], rest[1::2])), options


class DashboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EMF_DOCUMENTS:
            raise unittest.SkipTest("no EMF documents program given")
        cls.template = template_test.load_template()
        cls.parameters = defaults(cls.template)
        cls.namespace = cls.parameters["MetricsNamespace"]
        cls.metrics, cls.values = emitted(cls.namespace)
        cls.body = dashboard_body(cls.template, cls.parameters)

    def check_emitted(self, namespace, name, dimensions, where):
        if namespace == "AWS/Lambda":
            self.assertIn(name, LAMBDA_METRICS, where)
            self.assertEqual(dimensions, {"FunctionName": RUNTIME_VALUES["OptimizerFunction"]}, where)
            return
        self.assertEqual(namespace, self.namespace, where)
        self.assertIn((name, frozenset(dimensions)), self.metrics,
                      "%s: %s by %s is not published by the function" % (where, name, sorted(dimensions)))
        for dimension, value in dimensions.items():
            self.assertIn(value, self.values[dimension], "%s: %s=%s is never emitted" % (where, dimension, value))

    def test_every_widget_draws_metrics_the_function_emits(self):
        widgets = self.body["widgets"]
        self.assertGreaterEqual(len(widgets), 6)
        for widget in widgets:
            title = widget["properties"]["title"]
            if widget["type"] == "alarm":
                self.assertEqual(widget["properties"]["alarms"], [RUNTIME_VALUES["FailedObjectsAlarm.Arn"]])
                continue
            self.assertEqual(widget["type"], "metric", title)
            self.assertEqual(widget["properties"]["region"], RUNTIME_VALUES["AWS::Region"], title)
            ids = set()
            expressions = []
            for namespace, name, dimensions, options in metric_entries(widget):
                if "id" in options:
                    self.assertRegex(options["id"], r"^[a-z][a-zA-Z0-9_]*$", title)
                    ids.add(options["id"])
                if namespace is None:
                    expressions.append(name)
                else:
                    self.check_emitted(namespace, name, dimensions, title)
            for expression in expressions:
                names = set(re.findall(r"\b[a-z][a-zA-Z0-9_]*\b", expression))
                self.assertTrue(names and names <= ids, "%s: %s uses unknown ids" % (title, expression))

    def test_the_widgets_the_readme_describes(self):
        titles = {w["properties"]["title"] for w in self.body["widgets"]}
        self.assertEqual(titles, {"Bytes saved per hour", "Bytes saved in total", "Saving rate", "Objects by outcome",
                                  "Duration per object against the time limit", "Function errors and throttles",
                                  "Failed objects"})

    def test_objects_by_outcome_draws_every_outcome_the_function_counts(self):
        [widget] = [w for w in self.body["widgets"] if w["properties"]["title"] == "Objects by outcome"]
        drawn = [dimensions.get("Outcome") for _, _, dimensions, _ in metric_entries(widget)]
        self.assertEqual(sorted(drawn), sorted(self.values["Outcome"]))

    def test_duration_is_drawn_against_the_functions_time_limit(self):
        timeout = template_test.function_resource(self.template)["Timeout"]
        [widget] = [w for w in self.body["widgets"] if w["properties"]["title"].startswith("Duration")]
        limits = [a["value"] for a in widget["properties"]["annotations"]["horizontal"]]
        self.assertEqual(limits, [timeout * 1000])
        stats = {options.get("stat") for _, _, _, options in metric_entries(widget)}
        self.assertTrue({"p50", "p99"} <= stats)

    def test_alarm_watches_failed_objects_the_function_counts(self):
        alarm = self.template["Resources"]["FailedObjectsAlarm"]["Properties"]
        self.assertEqual(alarm["Namespace"].value, "MetricsNamespace")
        dimensions = {d["Name"]: d["Value"] for d in alarm["Dimensions"]}
        self.assertEqual(dimensions, {"Outcome": "failed"})
        self.check_emitted(self.namespace, alarm["MetricName"], dimensions, "alarm")
        self.assertEqual(alarm["Statistic"], "Sum")

    def test_dashboard_and_alarm_follow_the_metrics_setting(self):
        for metrics, dashboard, expected in (("", "auto", False), ("emf", "auto", True), ("", "always", True),
                                             ("emf", "never", False)):
            with self.subTest(metrics=metrics, dashboard=dashboard):
                parameters = dict(self.parameters, Metrics=metrics, Dashboard=dashboard)
                self.assertEqual(evaluate(self.template["Conditions"]["WithDashboard"], self.template, parameters),
                                 expected)
        for name in ("MetricsDashboard", "FailedObjectsAlarm"):
            self.assertEqual(self.template["Resources"][name]["Condition"], "WithDashboard")


if __name__ == "__main__":
    unittest.main(verbosity=2)
