// SPDX-License-Identifier: MIT
// A program of the parent's own.
int main()
{
    return 0;
}
