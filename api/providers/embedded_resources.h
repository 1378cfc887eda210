// The raw-data resources built into the module: the e-mail templates of resources/ and the
// OpenAPI description api/openapi/openapi.json ("openapi"). Their bytes live in the module's read-only data for the life of the process; thread-safe.
#ifndef QXB_API_PROVIDERS_EMBEDDED_RESOURCES_H
#define QXB_API_PROVIDERS_EMBEDDED_RESOURCES_H

#include <optional>
#include <string_view>

namespace qxb {

// The bytes of the resource `name` (its file name without extension, e.g.
// "template_solicitacoes"), or nullopt when the module carries none of that name.
std::optional<std::string_view> find_embedded_resource(std::string_view name);

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_EMBEDDED_RESOURCES_H
