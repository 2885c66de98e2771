#pragma once

// Lets ordered JSON records travel through queued Qt signals.
#include <QMetaType>

#include <nlohmann/json.hpp>

Q_DECLARE_METATYPE(nlohmann::ordered_json)
