#version 300 es
void main() {
    continue;
}
