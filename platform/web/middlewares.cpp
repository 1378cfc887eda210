#include "platform/web/middlewares.h"

#include "platform/rtl/text.h"
#include "platform/web/json_reader.h"
#include "platform/web/json_writer.h"

namespace qxb::web {
namespace {

bool has_body_method(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A body of JSON's white space alone carries no value.
bool is_blank(std::string_view body) { return text::trim_view(body, " \t\r\n").empty(); }

// The JSON value or text left in the response becomes its body.
void write_json_answer(Response& response, const std::string& answer_type) {
  if (response.json) {
    std::string text;
    WriteJson(*response.json, text);
    response.json.reset();
    response.body = std::move(text);
    response.content_type = answer_type;
  } else if (response.json_text) {
    response.body = std::move(*response.json_text);
    response.json_text.reset();
    response.content_type = answer_type;
  }
}

// Checks the body without building its value, which no route takes from here: every body sent
// as JSON is read before its token is, so reading it must cost no more than the text.
bool refused_body(const Request& request, Response& response, const std::string& answer_type) {
  try {
    if (IsJson(request.body)) return false;
    response.SendText(400, "Invalid JSON");
  } catch (const JsonLimitExceeded& error) {
    response.Status(error.status()).Send(Json{{"error", error.what()}});
    write_json_answer(response, answer_type);
  }
  return true;
}

}  // namespace

Middleware NoStore() {
  return [](Request&, Response& response, const Next& next) {
    response.SetHeader("Cache-Control", "no-store");
    next();
  };
}

Middleware JsonBodies(const std::string& charset) {
  const std::string answer_type = "application/json; charset=" + charset;
  return [answer_type](Request& request, Response& response, const Next& next) {
    if (has_body_method(request.method) &&
        text::lower(request.Header("Content-Type")).find("application/json") != std::string::npos &&
        !is_blank(request.body) && refused_body(request, response, answer_type)) {
      return;
    }
    next();
    write_json_answer(response, answer_type);
  };
}

Middleware HandleException(ErrorObserver on_error, ErrorAnswerer answer) {
  return [on_error = std::move(on_error), answer = std::move(answer)](
             Request& request, Response& response, const Next& next) {
    try {
      next();
    } catch (const std::exception& error) {
      const auto* framework = dynamic_cast<const HttpException*>(&error);
      if (!framework && on_error) on_error(request, error);
      if (answer) {
        answer(error, response);
      } else if (framework) {
        response.status = framework->status();
      } else if (response.status < 400) {
        response.status = 500;
      }
      response.failure = std::current_exception();
      response.Send(Json{{"error", error.what()}});
    }
  };
}

}  // namespace qxb::web
