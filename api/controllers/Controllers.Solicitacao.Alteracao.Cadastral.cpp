/*
 * Registers the change-of-personal-data routes on TServiceSolicitacaoAlteracaoCadastral, each
 * handler run inside ServiceRoute so the service lives for one request. The list sends ListAll
 * rows as a JSON array, and menus, form fields and request items pass the service result to
 * response.Send. The request POST rejects a blank body before parsing. Both uploads share one
 * template parameterised by the service member that stores the file.
 */
#include "api/controllers/Controllers.Solicitacao.Alteracao.Cadastral.h"

#include "api/controllers/Controllers.Base.h"
#include "api/providers/Providers.Parser.Multi.Form.Data.h"
#include "api/services/Services.Solicitacao.Alteracao.Cadastral.h"
#include "framework/utils/JSON.Helpers.h"
#include "framework/utils/text_utils.h"

namespace qxb::controllers::solicitacao_alteracao_cadastral {

namespace {

using Service = TServiceSolicitacaoAlteracaoCadastral;

// This is the same listing RequestListRoute builds, written out because this kind registers all
// its handlers itself.
void Lista(Service& service, web::Request& request, web::Response& response) {
  TQueryParams params = request.query;
  SendList(response, service.ListAll(params, true));
}

// The request is not read, since GetMenus takes no input.
void Menus(Service& service, web::Request&, web::Response& response) {
  response.Send(service.GetMenus());
}

void Campos(Service& service, web::Request& request, web::Response& response) {
  response.Send(service.GetCamposMenu(request.Param("form")));
}

void Itens(Service& service, web::Request& request, web::Response& response) {
  response.Send(service.GetAlteracoesBySolicitacao(request.Param("id")));
}

// The rule exceptions of the fill are not caught here: they answer 500 with the error object.
void Incluir(Service& service, web::Request& request, web::Response& response) {
  // A blank body is refused before the JSON parse, so an empty POST answers this message instead
  // of the parser's error.
  if (text::is_blank(request.body)) {
    throw web::HttpException(400, "Não foi informado o conteúdo da requisição!");
  }
  // RegistroGravado yields an lvalue reference, so whichever argument is evaluated first,
  // SendCreated reads the record only after Append has run and IsValid has passed.
  SendCreated(response, service.Append(TJSONObjectHelper::Parse(request.body)),
              service.RegistroGravado());
}

// The document and photo uploads: a "json" part with the request and a file field "file".
// Stored: 204 without a body; refused: 400 with the messages.
template <ResponsePtr (Service::*Gravar)(const web::Json&, std::string_view)>
void Upload(Service& service, web::Request& request, web::Response& response) {
  TParserMultiFormData parser(request);
  // DoParser runs before any Has check or accessor reads the parts.
  parser.DoParser();
  // The JSON part is checked first, so a body lacking both parts answers with the JSON message.
  if (!parser.HasJSON()) {
    throw web::HttpException(400, "No foi definido o JSON com o dados do documento!");
  }
  if (!parser.HasFile()) throw web::HttpException(400, "No foi definido o stream do documento!");
  // The JSON object and the file's bytes go to the member chosen by the template argument, and its
  // result decides between 204 and 400.
  SendNoContent(response, (service.*Gravar)(*parser.JSON(), parser.File()->data));
}

}  // namespace

void Registry(web::App& app) {
  app.Get("/solicitacoes/alteracoes/cadastrais", ServiceRoute<Service>(Lista));
  app.Get("/solicitacoes/alteracoes/cadastrais/menus", ServiceRoute<Service>(Menus));
  app.Get("/solicitacoes/alteracoes/cadastrais/menus/:form/campos", ServiceRoute<Service>(Campos));
  app.Get("/solicitacoes/alteracoes/cadastrais/:id/itens", ServiceRoute<Service>(Itens));
  app.Post("/solicitacoes/alteracoes/cadastrais", ServiceRoute<Service>(Incluir));
  // Each upload instantiates Upload with its own member pointer, so both share the parsing and
  // checks and differ only in the service call.
  app.Post("/solicitacoes/alteracoes/cadastrais/documentos",
           ServiceRoute<Service>(Upload<&Service::UploadDocumento>));
  app.Post("/solicitacoes/alteracoes/cadastrais/fotos",
           ServiceRoute<Service>(Upload<&Service::UploadFoto>));
}

}  // namespace qxb::controllers::solicitacao_alteracao_cadastral
