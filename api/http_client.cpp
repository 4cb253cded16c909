#include "api/http_client.h"

namespace ob::api {

SplitUrl SplitRequestUrl(std::string_view request_url) {
  size_t q = request_url.find('?');
  if (q == std::string_view::npos) return {std::string(request_url), std::string()};
  return {std::string(request_url.substr(0, q)), std::string(request_url.substr(q + 1))};
}

}  // namespace ob::api
