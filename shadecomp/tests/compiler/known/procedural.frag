precision mediump float;
uniform float time;
varying vec4 vVertex;
varying vec4 vVertex1;
varying vec4 vVertex2;
varying vec4 vVertex3;
varying vec4 vVertex4;
float edgeTerm(vec4 v, float phase)
{
        float ramp = clamp(v.x * 0.5 + phase * time, 0.0, 1.0);
        float wave = smoothstep(-1.0, 1.0, sin(v.y * 3.0 + time + phase));
        float ridge = clamp(abs(fract(v.x * 2.0 + time * 0.5) - 0.5) * 4.0 - 1.0, -1.0, 1.0);
        float crest = smoothstep(0.2, 0.8, fract(v.z * 1.5 - time * 0.25 + phase));
        float blendA = mix(ramp, wave, clamp(v.z * v.z, 0.0, 1.0));
        float blendB = mix(ridge, crest, smoothstep(0.0, 1.0, fract(phase + time * 0.05)));
        return mix(blendA, blendB, clamp(0.5 + 0.5 * sin(time * 0.3 + phase * 6.0), 0.0, 1.0));
}
float bodyTerm(vec4 v, float phase)
{
        float lift = smoothstep(0.0, 2.0, abs(v.w - phase) + 0.25 * time);
        float fold = clamp(cos(v.x + v.z - time * 0.75), -0.5, 0.5) + 0.5;
        float swell = smoothstep(-0.5, 0.5, sin(v.y * 2.0 - time * 1.25 + phase * 3.0));
        float shelf = clamp(floor(v.w * 4.0 + time * 0.5) * 0.25 - phase, 0.0, 1.0);
        float blendA = mix(fold, lift, smoothstep(0.1, 0.9, fract(time * 0.1 + phase)));
        float blendB = mix(swell, shelf, clamp(v.x * v.y + 0.5, 0.0, 1.0));
        return mix(blendA, blendB, smoothstep(0.0, 1.0, fract(time * 0.2 - phase)));
}
void main()
{
        float h = edgeTerm(vVertex, 0.10000000);
        h += bodyTerm(vVertex, 0.2);
        h += edgeTerm(vVertex1, 0.3);
        h += bodyTerm(vVertex1, 0.4);
        h += edgeTerm(vVertex2, 0.5);
        h += bodyTerm(vVertex2, 0.6);
        h += edgeTerm(vVertex3, 0.7);
        h += bodyTerm(vVertex3, 0.8);
        h += edgeTerm(vVertex4, 0.9);
        h += bodyTerm(vVertex4, 1.0);
        h = h * 0.1;
        gl_FragColor = vec4(mix(vec3(0.1, 0.2, 0.5), vec3(0.9, 0.8, 0.4), clamp(h, 0.0, 1.0)), 1.0);
}
