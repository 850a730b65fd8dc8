#version 300 es
void main() {
    case 1: gl_Position = vec4(0.0);
}
