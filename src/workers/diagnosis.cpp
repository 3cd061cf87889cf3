/*
 * Turns a heartbeat's HTTP status into two French texts for the operator, a likely cause and a
 * remedy. Statuses with a known reason have their own case; the others fall through to a general
 * answer for their class. There is no state, and the one text put together at run time is the 404
 * remedy, which names an example backend address.
 */
#include "workers/diagnosis.hpp"

#include "config/config.hpp"
#include "util/build_info.hpp"

namespace zeve::workers {
namespace {

// Goes with the general answers, where the status alone points to no particular remedy.
constexpr const char* kDefaultSuggestion =
    "Consultez la documentation ou contactez le support Vemko";
// Shared by 500, 502, 503 and 504, which may pass without a change on this node.
constexpr const char* kRetryLater =
    "Attendez quelques minutes et réessayez. Si le problème persiste, contactez le support Vemko";

// The backend this build talks to unless told otherwise, shown as the example address.
std::string defaultBackendURL() {
  // Both arms are made into std::string so that the conditional has a single type. A base URL set
  // in the build wins over the local default.
  return build::BaseUrl.empty() ? std::string(config::kLocalBackendURL)
                                : std::string(build::BaseUrl);
}

}  // namespace

// Expects a status that was refused. The function does not test for 200, which would end in the
// unknown-error answer like anything else below 400.
Diagnosis DiagnoseHeartbeatStatus(int status) {
  switch (status) {
    case 400:
      return {
          "Bad request - Le format de la requête est invalide ou des données sont manquantes",
          "Vérifiez que config.yaml contient toutes les informations requises (instanceId, etc.)"};
    case 401:
      return {
          "Non autorisé - La signature de la requête est invalide ou l'instance n'est pas reconnue",
          "Régénérez les clés de l'instance avec './vemko-edge-sdk --gen-config' et réenregistrez "
          "l'instance"};
    case 403:
      return {
          "Accès refusé - L'instance n'a pas les permissions nécessaires ou le token API est "
          "expiré",
          "Vérifiez que l'instance est bien enregistrée sur le dashboard Vemko et que le token API "
          "est valide"};
    case 404:
      return {
          "Endpoint non trouvé - L'URL du backend est incorrecte ou l'API heartbeat n'existe pas "
          "sur ce serveur",
          "Vérifiez que 'backend.url' dans config.yaml pointe vers le bon serveur Vemko (ex: " +
              defaultBackendURL() + ")"};
    case 409:
      return {
          "Conflit - L'instance est peut-être déjà enregistrée avec un autre ID ou il y a un "
          "conflit "
          "de version",
          "Supprimez le fichier .instance_state et redémarrez le SDK pour forcer une nouvelle "
          "inscription"};
    case 429:
      return {
          "Trop de requêtes - Le rate limiting est actif, réduisez la fréquence des heartbeats",
          "Augmentez la valeur de 'backend.heartbeatSec' dans config.yaml (recommandé: 30 secondes "
          "minimum)"};
    case 500:
      return {
          "Erreur serveur interne - Le backend rencontre un problème, vérifiez les logs du backend",
          kRetryLater};
    case 502:
      return {"Bad Gateway - Le backend n'est pas accessible ou un proxy est mal configuré",
              kRetryLater};
    case 503:
      return {"Service indisponible - Le backend est temporairement hors service ou en maintenance",
              kRetryLater};
    case 504:
      return {"Gateway Timeout - Le backend met trop de temps à répondre", kRetryLater};
    default:
      break;
  }
  // The higher class is tested first, since a status such as 507 would also pass the test for 400
  // and be blamed on the client. 418 gets the client text; a redirect such as 302 passes neither
  // test and is reported as unknown.
  if (status >= 500)
    return {"Erreur serveur - Contactez l'administrateur du backend", kDefaultSuggestion};
  if (status >= 400)
    return {"Erreur client - Vérifiez la configuration de l'instance", kDefaultSuggestion};
  return {"Erreur inconnue", kDefaultSuggestion};
}

}  // namespace zeve::workers
