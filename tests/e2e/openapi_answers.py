"""Holds answers to the OpenAPI description of the routes (api/openapi/openapi.json): the route
that answered must be described, with the answer's status and content type, and a JSON body must
validate against that answer's schema (JSON Schema 2020-12, python3-jsonschema)."""
import json
import urllib.parse

import jsonschema


class Description:
    def __init__(self, document):
        self.document = document
        self.prefix = document["servers"][0]["url"].rstrip("/")
        self.templates = [(path, path.strip("/").split("/")) for path in document["paths"]]

    def route(self, path):
        """The described path that the router takes for `path` (under the prefix), or None: a
        literal segment before a parameter, as the router does."""
        segments = [s for s in urllib.parse.urlsplit(path).path.split("/") if s]
        best = None
        for template, parts in self.templates:
            if len(parts) != len(segments):
                continue
            literals = []
            for part, segment in zip(parts, segments):
                if part.startswith("{"):
                    literals.append(0)
                elif part == segment:
                    literals.append(1)
                else:
                    break
            else:
                if best is None or literals > best[0]:
                    best = (literals, template)
        return best[1] if best else None

    def resolve(self, value):
        while "$ref" in value:
            node = self.document
            for key in value["$ref"].lstrip("#/").split("/"):
                node = node[key.replace("~1", "/").replace("~0", "~")]
            value = node
        return value

    def errors(self, method, path, status, content_type, body):
        """What in the answer the description does not allow; [] when it allows all of it.
        `path` is below the prefix ("/bancos?limit=5")."""
        template = self.route(path)
        if template is None:
            return [f"{method} {path}: no route of the description has this path"]
        operation = self.document["paths"][template].get(method.lower())
        if operation is None:
            return [f"{method} {template}: not described"]
        answers = operation["responses"]
        answer = answers.get(str(status)) or answers.get("default")
        if answer is None:
            return [f"{method} {template}: status {status} is not described"]
        answer = self.resolve(answer)
        content = answer.get("content")
        if not content:
            return [] if not body else [f"{method} {template} {status}: a body where none is described"]
        media = content.get(content_type) or content.get(content_type.split(";")[0].strip())
        if media is None:
            return [f"{method} {template} {status}: content type {content_type!r} is not described"]
        if not content_type.startswith("application/json"):
            return []
        schema = dict(self.resolve(media["schema"]))
        schema["components"] = self.document["components"]
        try:
            value = json.loads(body)
        except ValueError as error:
            return [f"{method} {template} {status}: not JSON ({error})"]
        validator = jsonschema.Draft202012Validator(schema)
        return [f"{method} {template} {status}: {'/'.join(map(str, e.absolute_path))}: {e.message}"
                for e in sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path))[:5]]
