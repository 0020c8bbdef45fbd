#pragma once
// Scoped trace of one method: FunctionTrace trace("Class::method"); as the
// first statement. Its enter/leave lines are debug output, which the program
// does not write, so a trace costs a string copy and a counter step.

#include <QString>

class FunctionTrace
{
public:
    explicit FunctionTrace(const QString &name);
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace &) = delete;
    FunctionTrace &operator=(const FunctionTrace &) = delete;

    int sequence() const { return m_sequence; }
    const QString &name() const { return m_name; }

private:
    QString m_name;
    int m_sequence;
};
