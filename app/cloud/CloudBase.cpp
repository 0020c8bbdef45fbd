/*
 * Derives the hosts' base addresses from the current deployment on each call; only the API address
 * gets a path, "/app".
 */
#include "CloudBase.h"

#include "deployment.h"

QString cloudApiBaseUrl()
{
    return endpointBaseUrl(deployment().api) + QStringLiteral("/app");
}

QString cloudBusinessBaseUrl()
{
    return endpointBaseUrl(deployment().business);
}

QString cloudProcessorBaseUrl()
{
    return endpointBaseUrl(deployment().processor);
}
