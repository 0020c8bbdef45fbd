#pragma once
// Base addresses of the cloud hosts as the cloud requests use them.
// TEMP: stands in until the global configuration's base addresses land.
#include <QString>

QString cloudApiBaseUrl();
QString cloudBusinessBaseUrl();
QString cloudProcessorBaseUrl();
