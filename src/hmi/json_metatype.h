#pragma once
// Json as a Qt meta type, declared once for every header whose signals carry tag values.
#include <QMetaType>

#include "core/json.h"

Q_DECLARE_METATYPE(velquor::Json)
