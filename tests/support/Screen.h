// SPDX-License-Identifier: MIT
// What a terminal draws from the bytes it is sent, as rows of text: enough of a VT100 for
// the lines sercat writes (CR, LF, BS, erase to the end of the line, cursor up). The
// screen is as wide and as tall as it needs: nothing wraps or scrolls away. Other escape
// sequences are passed over.
#ifndef CSERIALPORT_TESTS_SCREEN_H
#define CSERIALPORT_TESTS_SCREEN_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

class Screen
{
public:
    void Draw(const std::string& bytes)
    {
        for (const char c : bytes)
            take(c);
    }
    const std::vector<std::string>& Rows() const { return m_rows; }

private:
    void take(char c)
    {
        if (m_escape == 1)
        {
            m_escape = c == '[' ? 2 : 0;
            m_parameter.clear();
            return;
        }
        if (m_escape == 2)
        {
            if ((c >= '0' && c <= '9') || c == ';')
            {
                m_parameter += c;
                return;
            }
            m_escape = 0;
            if (c == 'K')
                row().erase(std::min(m_column, row().size()));
            else if (c == 'A')
                m_row -= std::min<std::size_t>(m_row, m_parameter.empty() ? 1 : std::stoul(m_parameter));
            return;
        }
        switch (c)
        {
        case '\033': m_escape = 1; break;
        case '\r': m_column = 0; break;
        case '\n': ++m_row; break;
        case '\b':
            if (m_column > 0)
                --m_column;
            break;
        default:
            if (row().size() < m_column)
                row().resize(m_column, ' ');
            if (m_column < row().size())
                row()[m_column] = c;
            else
                row() += c;
            ++m_column;
        }
    }
    std::string& row()
    {
        if (m_rows.size() <= m_row)
            m_rows.resize(m_row + 1);
        return m_rows[m_row];
    }

    std::vector<std::string> m_rows;
    std::size_t m_row = 0, m_column = 0;
    int m_escape = 0; // 1 after ESC, 2 inside a CSI sequence
    std::string m_parameter;
};

#endif // CSERIALPORT_TESTS_SCREEN_H
