#pragma once

#include <functional>
#include <memory>

class TForm1;

// The program's four windows, created once in a fixed order and kept until the end. The main
// window comes first: its creation handler, and then mainCreated, run before the others exist.
// The other three belong to it.
class TForms
{
public:
    explicit TForms(const std::function<void()> &mainCreated = {});
    ~TForms();
    TForms(const TForms &) = delete;
    TForms &operator=(const TForms &) = delete;

private:
    std::unique_ptr<TForm1> m_form1;
};

// The process entry's steps after the Qt application object exists. Returns the exit code.
int RunProgram();
