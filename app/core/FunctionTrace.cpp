// Trace lines are debug output, which stays out of the log.
#ifndef QT_NO_DEBUG_OUTPUT
#define QT_NO_DEBUG_OUTPUT
#endif

#include "core/FunctionTrace.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<int> traceCounter{0};
}

FunctionTrace::FunctionTrace(const QString &name)
    : m_name(name)
    , m_sequence(++traceCounter)
{
    qDebug().noquote() << QStringLiteral(">>>>[%1]enter:").arg(m_sequence) << m_name;
}

FunctionTrace::~FunctionTrace()
{
    qDebug().noquote() << QStringLiteral(">>>>[%1]leave:").arg(m_sequence) << m_name;
}
