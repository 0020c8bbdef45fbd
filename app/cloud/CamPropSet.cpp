/*
 * Maps the exact texts of a switch to numbers; matching is case-sensitive, so "ON" gives 0.
 */
#include "cloud/CamPropSet.h"

int parseOnOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return 1;
    if (text == QLatin1String("off"))
        return 2;
    return 0;
}
