#version 320 es
void main() {
    EmitVertex();
}
