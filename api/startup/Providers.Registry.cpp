/*
 * Builds the module's single web application and its request pipeline. ModuleApp holds the one
 * App. Routes sets the route prefix, creates the CORS and token middlewares and the access-log
 * writer, installs the middlewares in running order, and then has RegisterRoutes add every
 * controller's routes. The access-log writer sits in a function-local shared pointer that both the
 * AccessLogger middleware and StopRoutes reach. StopRoutes can therefore flush it only after
 * Routes has created it, and does nothing when Routes never got that far. RegisterRoutes touches
 * routes alone, so it can fill any App, not only the module's.
 */
#include "api/startup/Providers.Registry.h"

#include <memory>
#include <string>

#include "api/controllers/Controllers.Banco.h"
#include "api/controllers/Controllers.Conta.Bancaria.h"
#include "api/controllers/Controllers.Dependente.h"
#include "api/controllers/Controllers.Formacao.Curso.Extracurricular.h"
#include "api/controllers/Controllers.Formacao.Ensino.Superior.h"
#include "api/controllers/Controllers.Formacao.Idioma.h"
#include "api/controllers/Controllers.Holerite.h"
#include "api/controllers/Controllers.Idioma.h"
#include "api/controllers/Controllers.Informe.Rendimento.h"
#include "api/controllers/Controllers.Instrucao.h"
#include "api/controllers/Controllers.Manutencao.Ponto.h"
#include "api/controllers/Controllers.Open.API.h"
#include "api/controllers/Controllers.Pais.h"
#include "api/controllers/Controllers.Parentesco.h"
#include "api/controllers/Controllers.Ponto.h"
#include "api/controllers/Controllers.Raca.h"
#include "api/controllers/Controllers.Servico.Anterior.h"
#include "api/controllers/Controllers.Solicitacao.Adiantamento.Decimo.Terceiro.h"
#include "api/controllers/Controllers.Solicitacao.Adiantamento.Salario.h"
#include "api/controllers/Controllers.Solicitacao.Alteracao.Cadastral.h"
#include "api/controllers/Controllers.Solicitacao.Curso.Extracurricular.h"
#include "api/controllers/Controllers.Solicitacao.Falta.Abonada.h"
#include "api/controllers/Controllers.Solicitacao.Ferias.h"
#include "api/controllers/Controllers.Solicitacao.Justificativa.Ausencia.h"
#include "api/controllers/Controllers.Solicitacao.Licenca.Premio.h"
#include "api/controllers/Controllers.Test.Connection.h"
#include "api/controllers/Controllers.Trabalhador.h"
#include "api/controllers/Controllers.Web.Params.h"
#include "api/services/Services.Tipo.Ocorrencia.h"
#include "api/startup/missing_objects.h"
#include "framework/controllers/Generic.Controller.Log.h"
#include "framework/controllers/Generic.Controller.Ping.h"
#include "framework/controllers/Generic.Controller.h"
#include "framework/data/FireDAC.Configuration.Drivers.Link.h"
#include "framework/middleware/Horse.Middlewares.CORS.h"
#include "framework/middleware/Horse.Middlewares.JWT.h"
#include "framework/remote/Base.URL.h"
#include "framework/response/verdict.h"
#include "framework/utils/Utils.IOUtils.h"
#include "platform/web/access_log.h"
#include "platform/web/middlewares.h"

namespace qxb {
namespace {

// The static keeps the writer alive after Routes returns so that StopRoutes can reach it later;
// the pointer stays empty until Routes assigns it.
std::shared_ptr<web::AccessLogWriter>& access_log() {
  static std::shared_ptr<web::AccessLogWriter> writer;
  return writer;
}

// The module's file name without folder and extension: "qxb" for /opt/qxb/bin/qxb.so.
std::string module_base_name() {
  std::string name = TIOUtils::GetApplicationName();
  // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept;
  // "/opt/qxb/bin/qxb.so" becomes "qxb.so".
  name = name.substr(name.find_last_of('/') + 1);
  // The cut is at the first dot, so "qxb.v2.so" gives "qxb"; a name with no dot gives npos, which
  // keeps the whole name.
  return name.substr(0, name.find('.'));
}

}  // namespace

// A function-local static, built on the first call with thread-safe initialization; every later
// call returns the same App.
web::App& ModuleApp() {
  static web::App app;
  return app;
}

void Routes() {
  web::App& app = ModuleApp();
  web::Middleware cors = CORS();
  // Set before any route is registered; the token exemption "/api/qxb/ping" below relies on "ping"
  // being registered under this prefix.
  app.router().SetPrefix("/api/qxb");
  // Only ping answers without a token: the connection test logs in with the module's own
  // database user to whatever server its caller names.
  web::Middleware token = JWT(TBaseURL::Auth(true, false), {"/api/qxb/ping"}, 6);
  // The folder is joined with no separator, so GetApplicationPath must end with one or the logs
  // land beside the folder instead of in it; the assignment replaces any earlier writer.
  access_log() = std::make_shared<web::AccessLogWriter>(TIOUtils::GetApplicationPath() + "logs",
                                                        module_base_name());

  // The order is the order in which they run on every request.
  app.Use(web::NoStore());
  // Request bodies are read as JSON in UTF-8 before any later middleware or route sees them.
  app.Use(web::JsonBodies("UTF-8"));
  // Every answer of 500 or more is named on standard error, the first that finds an object of
  // the portal's own missing with the command that adds it.
  auto missing = std::make_shared<MissingObjectReporter>(installed_update_command());
  // The lambda holds its own copy of the shared pointer, so the reporter and its set of reported
  // objects live as long as this middleware keeps the lambda.
  app.Use(ReportFailures(
      stderr, [missing](const std::exception& error) { return missing->FirstSentence(error); }));
  app.Use(web::HandleException(nullptr, AnswerFailure));
  app.Use(web::AccessLogger(access_log()));
  // CORS is installed ahead of the token check, so it runs first on every request, including
  // requests the token check then refuses.
  app.Use(std::move(cors));
  app.Use(std::move(token));
  // Routes come after every Use, so each route is reached through the whole middleware chain
  // installed above.
  RegisterRoutes(app);

  // Binds the Firebird client beside the module, when there is one, for the whole process.
  const TDriverLinkConfiguration driver_link;
}

void RegisterRoutes(web::App& app) {
  // The controller units, in the order of the route table.
  controllers::banco::Registry(app);
  controllers::conta_bancaria::Registry(app);
  controllers::dependente::Registry(app);
  controllers::formacao_curso_extracurricular::Registry(app);
  controllers::formacao_ensino_superior::Registry(app);
  controllers::formacao_idioma::Registry(app);
  controllers::holerite::Registry(app);
  controllers::idioma::Registry(app);
  controllers::informe_rendimento::Registry(app);
  controllers::instrucao::Registry(app);
  controllers::pais::Registry(app);
  controllers::parentesco::Registry(app);
  controllers::raca::Registry(app);
  controllers::servico_anterior::Registry(app);
  controllers::solicitacao_adiantamento_decimo_terceiro::Registry(app);
  controllers::solicitacao_adiantamento_salario::Registry(app);
  controllers::solicitacao_alteracao_cadastral::Registry(app);
  controllers::solicitacao_curso_extracurricular::Registry(app);
  controllers::solicitacao_falta_abonada::Registry(app);
  controllers::solicitacao_ferias::Registry(app);
  controllers::solicitacao_justificativa_ausencia::Registry(app);
  controllers::solicitacao_licenca_premio::Registry(app);
  controllers::trabalhador::Registry(app);
  controllers::web_params::Registry(app);
  controllers::test_connection::Registry(app);
  controllers::ponto::Registry(app);
  controllers::manutencao_ponto::Registry(app);

  // The generic controllers take a path relative to the prefix; "ping" becomes "/api/qxb/ping",
  // the one path the token middleware lets through.
  TGenericLogController::New()->Registry(app, "log");
  TGenericPingController::New()->Registry(app, "ping");
  TGenericController<TServiceTipoOcorrencia>::New()->Registry(app, "tipo/ocorrencia");
  controllers::open_api::Registry(app);
}

void StopRoutes() {
  // The pointer is tested because start-up may have failed before the writer was made, and
  // termination still calls this.
  if (access_log()) access_log()->Stop();
}

}  // namespace qxb
